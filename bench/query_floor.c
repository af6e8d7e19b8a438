/* The floor of a library path: one statement, its ?1 bound to the text of a file, stepped to
   the end with every column read, in a C program that links SQLite only.
     query_floor DATABASE SQL_FILE PARAMETER_FILE
   Prints the number of rows and of text bytes read. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

static char* read_file(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  *size = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* text = malloc((size_t)*size + 1);
  if (text && fread(text, 1, (size_t)*size, f) != (size_t)*size) *size = 0;
  if (text) text[*size] = '\0';
  fclose(f);
  return text;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: query_floor DATABASE SQL_FILE PARAMETER_FILE\n");
    return 2;
  }
  long sql_size = 0, parameter_size = 0;
  char* sql = read_file(argv[2], &sql_size);
  char* parameter = read_file(argv[3], &parameter_size);
  if (!sql || !parameter) return 1;
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return 1;
  sqlite3_stmt* stmt = NULL;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) != SQLITE_OK) {
    fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return 1;
  }
  sqlite3_bind_text(stmt, 1, parameter, (int)parameter_size, SQLITE_STATIC);
  long rows = 0, bytes = 0;
  const int columns = sqlite3_column_count(stmt);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    for (int col = 0; col < columns; ++col) {
      if (sqlite3_column_type(stmt, col) == SQLITE_TEXT) {
        sqlite3_column_text(stmt, col);
        bytes += sqlite3_column_bytes(stmt, col);
      }
    }
  }
  printf("%ld rows, %ld bytes\n", rows, bytes);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  free(sql);
  free(parameter);
  return 0;
}

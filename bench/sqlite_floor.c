/* The floor of a command-line start: a C program that links SQLite only, opens the library
   file and lists the sources, as the tool's get_sources does. */
#include <sqlite3.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sqlite_floor DATABASE\n");
    return 2;
  }
  sqlite3* db = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return 1;
  sqlite3_stmt* stmt = NULL;
  if (sqlite3_prepare_v2(db, "SELECT path FROM sources ORDER BY id DESC", -1, &stmt, NULL) != SQLITE_OK) return 1;
  printf("[");
  for (int first = 1; sqlite3_step(stmt) == SQLITE_ROW; first = 0) {
    printf("%s\"%s\"", first ? "" : ",", (const char*)sqlite3_column_text(stmt, 0));
  }
  printf("]\n");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return 0;
}

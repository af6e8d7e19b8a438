// Small documents written at test time: ZIP archives with a chosen compression per entry,
// DOCX files around a given document XML, and PDF pages with text in two columns.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallowby::testing {

enum class ZipMethod : std::uint16_t { stored = 0, bzip2 = 12, zstd = 93 };

struct ZipEntry {
  std::string name;
  std::string data;
  ZipMethod method = ZipMethod::stored;
};

namespace detail {

inline std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// One compressed stream of `data` through libarchive's filter writers (no container).
inline std::string compress(const std::string& data, ZipMethod method) {
  if (method == ZipMethod::stored) return data;
  std::unique_ptr<archive, WriterFree> a(archive_write_new());
  if (method == ZipMethod::bzip2) archive_write_add_filter_bzip2(a.get());
  if (method == ZipMethod::zstd) archive_write_add_filter_zstd(a.get());
  archive_write_set_format_raw(a.get());
  archive_write_set_bytes_in_last_block(a.get(), 1);
  std::vector<char> buffer(data.size() + 65536);
  std::size_t used = 0;
  if (archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a.get()));
  }
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "data");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  archive_write_header(a.get(), entry);
  archive_entry_free(entry);
  archive_write_data(a.get(), data.data(), data.size());
  if (archive_write_close(a.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a.get()));
  return std::string(buffer.data(), used);
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace detail

// A ZIP archive whose entries are compressed with the methods given.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::string body;
  std::string central;
  for (const auto& e : entries) {
    const std::string packed = detail::compress(e.data, e.method);
    const auto method = static_cast<std::uint16_t>(e.method);
    const std::uint16_t needed = e.method == ZipMethod::stored ? 10 : e.method == ZipMethod::bzip2 ? 46 : 63;
    const auto offset = static_cast<std::uint32_t>(body.size());
    const std::uint32_t crc = detail::crc32(e.data);
    auto common = [&](std::string& out) {
      detail::put16(out, needed);
      detail::put16(out, 0);  // flags
      detail::put16(out, method);
      detail::put16(out, 0);       // time
      detail::put16(out, 0x21);    // date: 1980-01-01
      detail::put32(out, crc);
      detail::put32(out, static_cast<std::uint32_t>(packed.size()));
      detail::put32(out, static_cast<std::uint32_t>(e.data.size()));
      detail::put16(out, static_cast<std::uint32_t>(e.name.size()));
      detail::put16(out, 0);  // extra
    };
    detail::put32(body, 0x04034b50);
    common(body);
    body += e.name;
    body += packed;

    detail::put32(central, 0x02014b50);
    detail::put16(central, 63);  // made by
    common(central);
    detail::put16(central, 0);  // comment
    detail::put16(central, 0);  // disk
    detail::put16(central, 0);  // internal attributes
    detail::put32(central, 0);  // external attributes
    detail::put32(central, offset);
    central += e.name;
  }
  std::string out = body + central;
  detail::put32(out, 0x06054b50);
  detail::put16(out, 0);
  detail::put16(out, 0);
  detail::put16(out, static_cast<std::uint32_t>(entries.size()));
  detail::put16(out, static_cast<std::uint32_t>(entries.size()));
  detail::put32(out, static_cast<std::uint32_t>(central.size()));
  detail::put32(out, static_cast<std::uint32_t>(body.size()));
  detail::put16(out, 0);
  detail::write_file(path, out);
}

// A DOCX is a ZIP whose "word/document.xml" holds the text.
inline void write_docx(const std::filesystem::path& path, const std::string& document_xml,
                       ZipMethod method = ZipMethod::zstd) {
  write_zip(path, {{"[Content_Types].xml", "<Types/>", ZipMethod::stored}, {"word/document.xml", document_xml, method}});
}

// A document.xml of one run per text, one paragraph per inner list.
inline std::string docx_document(const std::vector<std::vector<std::string>>& paragraphs) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (const auto& runs : paragraphs) {
    xml += "<w:p>";
    for (const auto& run : runs) xml += "<w:r><w:t xml:space=\"preserve\">" + run + "</w:t></w:r>";
    xml += "</w:p>";
  }
  return xml + "</w:body></w:document>";
}

namespace detail {

inline std::string text_at(const std::string& line, int x, int y) {
  return "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + line + ") Tj ET\n";
}

// A PDF of one page per content stream, in Helvetica.
inline void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& page_contents) {
  const std::size_t pages = page_contents.size();
  // 1 catalog, 2 page tree, 3 font, then each page and its content stream.
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  for (std::size_t i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(5 + 2 * i) +
                      " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    objects.push_back("<< /Length " + std::to_string(page_contents[i].size()) + " >>\nstream\n" + page_contents[i] +
                      "endstream");
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string number = std::to_string(offset);
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  write_file(path, pdf);
}

}  // namespace detail

// A one-page PDF with the lines of `left` in one column and those of `right` beside them.
inline void write_two_column_pdf(const std::filesystem::path& path, const std::vector<std::string>& left,
                                 const std::vector<std::string>& right) {
  std::string content;
  auto column = [&content](const std::vector<std::string>& lines, int x) {
    int y = 720;
    for (const auto& line : lines) {
      content += detail::text_at(line, x, y);
      y -= 16;
    }
  };
  column(left, 60);
  column(right, 330);
  detail::write_pdf(path, {content});
}

// A PDF with one line of text on each page.
inline void write_pdf_pages(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  std::vector<std::string> pages;
  for (const auto& line : lines) pages.push_back(detail::text_at(line, 60, 720));
  detail::write_pdf(path, pages);
}

// A PDF of one page crowded with `words` words, each placed on its own: a small file whose single
// page costs its reader time and memory in proportion.
inline void write_crowded_pdf_page(const std::filesystem::path& path, std::size_t words) {
  std::string content;
  content.reserve(words * 40);
  for (std::size_t i = 0; i < words; ++i) {
    content += detail::text_at("w" + std::to_string(i), 10 + static_cast<int>(i % 50) * 12,
                               10 + static_cast<int>(i / 50 % 64) * 12);
  }
  detail::write_pdf(path, {content});
}

}  // namespace tallowby::testing

#pragma once
// The page, compiled into the program at build time from the files under web/.
#include <span>
#include <string_view>

namespace tvn {

// One file the page loads besides index.html.
struct PageFile {
  std::string_view path;  // "/static/js/app.<hash>.js": its name under web/ with its content hash
  std::string_view type;  // the Content-Type
  std::string_view etag;  // the hash in double quotes
  std::string_view body;
  std::string_view gzip;  // body compressed with gzip; empty when the build had no gzip
};

// web/index.html, naming the other files by their hashed paths.
std::string_view pageBytes();
// index.html compressed with gzip; empty when the build had no gzip.
std::string_view pageGzip();
// Every other file of the page (style sheet, modules, the icon), in no particular order.
std::span<const PageFile> pageFiles();
// The program's icon (packaging/tolvane.svg), one of pageFiles(): index.html links it as the
// page's icon, and /favicon.ico answers with it.
const PageFile& pageIcon();

}  // namespace tvn

// HTTP on libcurl.
#include "platform/linux/curl_http.h"
#include "platform/linux/module_tables.h"

namespace tallowby::platform::linux_os {
namespace {

// One factory that makes a new CurlHttp on each call; the exported function below hands out this
// single table.
constexpr HttpModule kTable{
    []() -> std::unique_ptr<Http> { return std::make_unique<CurlHttp>(); },
};

}  // namespace
}  // namespace tallowby::platform::linux_os

const tallowby::platform::linux_os::HttpModule* tallowby_http_module() { return &tallowby::platform::linux_os::kTable; }

#include "driver/startup_checks.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "common/path.h"
#include "common/quote.h"
#include "common/text.h"

namespace slt {

namespace {

// What a path names: the file's identity when it exists, else the absolute path it would be
// created at (its folder resolved), so that two names of a file yet to be made compare equal.
struct FileKey {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string where;
    bool operator==(const FileKey&) const = default;
};

FileKey keyOf(const std::string& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return {true, st.st_dev, st.st_ino, ""};
    std::string folder = p.find('/') == std::string::npos ? "." : p.substr(0, p.rfind('/') + 1);
    if (folder.empty()) folder = "/";
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr),
                                                           &std::free);
    return {false, 0, 0, (real ? std::string(real.get()) : folder) + "/" + path::base(p)};
}

}  // namespace

std::optional<std::string> checkUrlSchemes(const Options& o) {
    if (o.pg) return std::nullopt;
    for (const std::string& url : o.urls()) {
        const std::size_t sep = url.find("://");
        if (sep == std::string::npos) continue;  // no scheme written: the client decides
        const std::string scheme = url.substr(0, sep);
        if (text::equalFold(scheme, "http") || text::equalFold(scheme, "https")) continue;
        return "unsupported scheme " + quote(scheme) + " in -url " + quote(url) +
               ": only http and https are accepted";
    }
    return std::nullopt;
}

std::optional<std::string> checkDistinctFiles(const Options& o,
                                              const std::vector<std::string>& scripts) {
    std::vector<std::pair<std::string, FileKey>> outputs;
    if (!o.log.empty()) outputs.emplace_back("the failure log " + quote(o.log), keyOf(o.log));
    if (!o.junit.empty()) {
        outputs.emplace_back("the JUnit report " + quote(o.junit), keyOf(o.junit));
    }
    if (outputs.size() == 2 && outputs[0].second == outputs[1].second) {
        return outputs[0].first + " and " + outputs[1].first + " are the same file";
    }
    // A script that is not there is compared by where it would be: an output made there
    // before the script is read would be run as the script.
    for (const std::string& script : scripts) {
        const FileKey key = keyOf(script);
        for (const auto& [what, output] : outputs) {
            if (output == key) {
                return what + " is the script " + quote(script) + ": choose another file";
            }
        }
    }
    return std::nullopt;
}

}  // namespace slt

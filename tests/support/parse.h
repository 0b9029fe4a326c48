#pragma once

// Scripts read from a text in memory, for tests of what reading gives.

#include <string>
#include <string_view>

#include "script/load.h"

namespace slt {

// A script's records with their texts: moving it keeps every view valid.
using Script = LoadedScript;

// Every record of `text`, read as the script `path`, those marked skip included.
inline Result<Script> parseText(std::string_view path, std::string_view text) {
    return loadText(path, std::string(text), {.keepSkipped = true});
}

// A script of a few megabytes whose records, conditions, thresholds, CRLF lines and blocks of
// no recognised shape recur; two of its blocks are larger than a megabyte.
inline std::string largeTestScript() {
    std::string text;
    for (int i = 0; text.size() < 4'700'000; ++i) {
        const std::string n = std::to_string(i);
        if (i == 500) {
            text += "connection big\nquery I valuesort big\nSELECT x FROM big\n----\n";
            for (int k = 0; k < 200'000; ++k)
                text += std::to_string(k) + "\n";
            text += "\n";
        }
        if (i == 700) {  // and a block of no recognised shape as large
            text += "statment big\n";
            for (int k = 0; k < 100'000; ++k)
                text += "SELECT " + std::to_string(k) + "\n";
            text += "\n";
        }
        switch (i % 4) {
            case 0:
                text += "statement ok\r\nCREATE TABLE t" + n + "(a INT)\r\n\r\n";
                break;
            case 1:
                text += "skipif ordwyn\n\n# c " + n + "\nquery II rowsort\nSELECT " + n +
                        "\n# x\n, 2\n----\n" + n + "\n2\n\n";
                break;
            case 2:
                text += "onlyif other\nstatement ok\nCREATE TABLE s" + n + " (a INT)\n\n";
                break;
            default:
                text += "hash-threshold " + n + "\n\nquery T nosort L" + n + "\nSELECT '" + n +
                        "'\n----\n" + n + "\n\nstatment " + n + "\n\n";
        }
    }
    return text;
}

}  // namespace slt

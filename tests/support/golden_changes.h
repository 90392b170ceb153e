// What a rewrite of a golden file changes, printed case by case as the file is rewritten, so a
// changed expected result is read in the test log before the new file is committed.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace morvane_test {

class GoldenChanges {
public:
    explicit GoldenChanges(std::string file) : file_(std::move(file)) {}
    GoldenChanges(const GoldenChanges&) = delete;
    GoldenChanges& operator=(const GoldenChanges&) = delete;

    // One case of the file: `where` names it (its line, its input), `was` is the expected
    // result in the file and `now` the one written in its place.
    void note(const std::string& where, const std::string& was, const std::string& now) {
        ++cases_;
        if (was == now) return;
        ++changed_;
        std::printf("--- %s: %s\n", file_.c_str(), where.c_str());
        print_lines('-', was);
        print_lines('+', now);
    }

    ~GoldenChanges() {
        if (cases_ == 0) return; // not rewriting
        std::printf("%s: %d of %d expected results changed\n", file_.c_str(), changed_, cases_);
        std::fflush(stdout);
    }

private:
    static void print_lines(char mark, const std::string& text) {
        std::size_t at = 0;
        do {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
            std::printf("%c%s\n", mark, line.c_str());
            at = end == std::string::npos ? text.size() : end + 1;
        } while (at < text.size());
    }

    std::string file_;
    int cases_ = 0;
    int changed_ = 0;
};

} // namespace morvane_test

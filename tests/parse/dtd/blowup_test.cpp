// Hostile DTDs: exponential ("billion laughs") and quadratic entity expansion in text and
// attribute values, parameter-entity blow-ups and amplified defaults must fail with -2 and a
// message, quickly and in bounded memory. Each document is parsed in a child process that
// reports the time taken and the growth of its resident memory.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "morvane.h"
#include "parse_test_util.h"
#include "support/cpu_clock.h"

namespace {

struct Outcome {
    int status = 0;
    bool document = false;
    double seconds = 0;
    long rss_growth_kb = 0;
    char message[200] = {};
};

long status_field_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Parses `xml` with `flags` in a child process.
Outcome parse_in_child(const std::string& xml, uint32_t flags) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Outcome o;
        const long before = status_field_kb("VmRSS:");
        // CPU time of the child: a loaded machine does not stretch it
        auto t0 = morvane_test::CpuClock::now();
        MorvaneDocument* doc = morvane_parse_string_flags(xml.data(), xml.size(), flags, &o.status);
        o.seconds = std::chrono::duration<double>(morvane_test::CpuClock::now() - t0).count();
        o.rss_growth_kb = status_field_kb("VmHWM:") - before;
        o.document = doc != nullptr;
        if (const char* m = morvane_last_error()) std::snprintf(o.message, sizeof o.message, "%s", m);
        ssize_t written = write(fds[1], &o, sizeof o);
        _exit(written == static_cast<ssize_t>(sizeof o) ? 0 : 1);
    }
    close(fds[1]);
    Outcome o;
    ssize_t got = read(fds[0], &o, sizeof o);
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    EXPECT_EQ(got, static_cast<ssize_t>(sizeof o)) << "the child died";
    return o;
}

TEST(DtdBlowUp, HostileExpansionsFailFastInBoundedMemory) {
    std::string big(100000, 'x');
    std::string quadratic = "<!DOCTYPE r [<!ENTITY b \"" + big + "\">]><r>";
    for (int i = 0; i < 50000; ++i) quadratic += "&b;";
    quadratic += "</r>";
    std::string quadratic_attr = "<!DOCTYPE r [<!ENTITY b \"" + big + "\">]><r a=\"";
    for (int i = 0; i < 50000; ++i) quadratic_attr += "&b;";
    quadratic_attr += "\"/>";
    // parameter entities: each level refers ten times to the one below
    std::string pe = "<!DOCTYPE r [<!ENTITY % p0 \"<!-- ha -->\">";
    for (int i = 1; i <= 12; ++i) {
        pe += "<!ENTITY % p" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) pe += "%p" + std::to_string(i - 1) + ";";
        pe += "\">";
    }
    pe += "%p12;]><r/>";
    // the same through entity values
    std::string pe_value = "<!DOCTYPE r [<!ENTITY % v0 \"hahahahaha\">";
    for (int i = 1; i <= 12; ++i) {
        pe_value += "<!ENTITY % v" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) pe_value += "%v" + std::to_string(i - 1) + ";";
        pe_value += "\">";
    }
    pe_value += "<!ENTITY g \"%v12;\">]><r>&g;</r>";
    // many defaults on many elements
    std::string defaults = "<!DOCTYPE r [<!ATTLIST c";
    for (int i = 0; i < 2000; ++i) defaults += " a" + std::to_string(i) + " CDATA 'v'";
    defaults += ">]><r>";
    for (int i = 0; i < 20000; ++i) defaults += "<c/>";
    defaults += "</r>";
    // markup in replacement texts multiplies nodes
    std::string nodes = "<!DOCTYPE r [<!ENTITY n0 \"<a/><a/><a/><a/><a/><a/><a/><a/><a/><a/>\">";
    for (int i = 1; i <= 8; ++i) {
        nodes += "<!ENTITY n" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) nodes += "&n" + std::to_string(i - 1) + ";";
        nodes += "\">";
    }
    nodes += "]><r>&n8;</r>";
    // general entities spent in attribute defaults, with no parameter entity in sight
    std::string spent_in_defaults = "<!DOCTYPE r [<!ENTITY e '" + std::string(1000, 'x') +
                                    "'><!ENTITY f '";
    for (int i = 0; i < 100; ++i) spent_in_defaults += "&e;";
    spent_in_defaults += "'><!ATTLIST r";
    for (int i = 0; i < 5; ++i) spent_in_defaults += " a" + std::to_string(i) + " CDATA '&f;&f;&f;&f;&f;'";
    spent_in_defaults += ">]><r/>";

    const struct {
        const char* name;
        std::string xml;
        uint32_t flags;
        const char* says = nullptr; // in the message: what spent the budget
    } kCases[] = {
        {"billion laughs in text", parse_test::laughs(30, "", "<r>&l30;</r>"), 0},
        {"billion laughs in an attribute value", parse_test::laughs(30, "", "<r a=\"&l30;\"/>"), 0},
        {"billion laughs in a default",
         parse_test::laughs(30, "<!ATTLIST r a CDATA '&l30;'>", "<r/>"),
         MORVANE_PARSE_DTD_DEFAULTS},
        {"quadratic blow-up in text", quadratic, 0},
        {"quadratic blow-up in an attribute value", quadratic_attr, 0},
        {"parameter-entity blow-up", pe, 0, "parameter entities bring in more than"},
        {"parameter-entity blow-up in an entity value", pe_value, 0},
        {"defaults on many elements", defaults, MORVANE_PARSE_DTD_DEFAULTS},
        {"markup multiplied", nodes, 0},
        {"general entities in defaults", spent_in_defaults, 0,
         "internal subset: attribute defaults bring in more than"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Outcome o = parse_in_child(c.xml, c.flags);
        EXPECT_FALSE(o.document);
        EXPECT_EQ(o.status, -2);
        EXPECT_NE(o.message[0], '\0');
        if (c.says) {
            EXPECT_NE(std::strstr(o.message, c.says), nullptr) << o.message;
        }
        EXPECT_LT(o.seconds,
                  std::chrono::duration<double>(morvane_test::budget(std::chrono::seconds(1))).count());
        EXPECT_LT(o.rss_growth_kb, 64 * 1024);
        std::printf("%-45s %6.3f s, +%ld KiB: %s\n", c.name, o.seconds, o.rss_growth_kb,
                    o.message);
    }
}

} // namespace

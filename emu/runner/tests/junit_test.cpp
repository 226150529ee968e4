/*
 * Tests the JUnit report by running small scenarios on a FakeBoard, turning the results into XML
 * and reading that back with a minimal parser. ReadXml flattens the document into a list of
 * elements, which the tests search by name. Attribute values and text stay as written, with
 * entities not decoded, so the expected strings show the escaping itself.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "fake_board.h"
#include "runner/junit.h"

namespace emu::runner {
namespace {

using testing::FakeBoard;
using testing::kMs;

// A small XML reader of its own: elements with their attributes and parents, checking that
// every tag closes in order and every attribute is quoted.
struct Element {
    std::string name;
    std::map<std::string, std::string> attrs;
    // Name of the enclosing element, empty for the root.
    std::string parent;
    // Text directly inside this element, joined across its children.
    std::string text;
};

std::vector<Element> ReadXml(const std::string& xml) {
    std::vector<Element> elements;
    // Indices of the elements not yet closed, innermost last. Pointers would not do, as the vector
    // may move its elements when it grows.
    std::vector<size_t> open;
    // The groups are the slash of a closing tag, the name, all the attributes together and the
    // slash of a self-closing tag.
    static const std::regex tag(R"(<(/?)([A-Za-z-]+)((?:\s+[a-z]+="[^"<]*")*)\s*(/?)>)");
    static const std::regex attr(R"re(([a-z]+)="([^"]*)")re");
    // Starts after the XML declaration, which the report must therefore have.
    size_t at = xml.find("?>") + 2;
    for (std::smatch m;
         std::regex_search(xml.begin() + static_cast<long>(at), xml.end(), m, tag);) {
        std::string between = m.prefix();
        // An angle bracket between two matches belongs to a tag that the pattern could not read.
        EXPECT_EQ(between.find_first_of("<>"), std::string::npos) << between;
        if (!open.empty()) {
            elements[open.back()].text += between;
        }
        at += static_cast<size_t>(m.position(0) + m.length(0));
        if (m[1] == "/") {
            EXPECT_FALSE(open.empty());
            // EXPECT_FALSE does not end the function, so this must stop before open.back() is used
            // on an empty vector.
            if (open.empty()) {
                break;
            }
            EXPECT_EQ(elements[open.back()].name, m[2].str());
            open.pop_back();
            continue;
        }
        Element e{m[2], {}, open.empty() ? "" : elements[open.back()].name, {}};
        std::string attrs = m[3];
        for (std::sregex_iterator it(attrs.begin(), attrs.end(), attr), end; it != end; ++it) {
            e.attrs[(*it)[1]] = (*it)[2];
        }
        elements.push_back(e);
        // A self-closing element has no children and is never pushed as open.
        if (m[4] != "/") {
            open.push_back(elements.size() - 1);
        }
    }
    EXPECT_TRUE(open.empty());
    // Nothing but spaces and line ends may follow the last tag.
    EXPECT_EQ(xml.find_first_not_of(" \n", at), std::string::npos);
    return elements;
}

// Returns a pointer into the given list, which must outlive it, or nullptr when the name is
// missing. A second match fails the test.
const Element* Only(const std::vector<Element>& all, const std::string& name) {
    const Element* found = nullptr;
    for (const Element& e : all) {
        if (e.name == name) {
            EXPECT_EQ(found, nullptr) << "second " << name;
            found = &e;
        }
    }
    return found;
}

// The result points to the scenario, so the caller must keep it alive until the report is made.
// The output holds a control byte and characters that XML has to escape.
ScenarioRun RunOnFake(const Scenario& s) {
    FakeBoard board;
    board.outputs = {{2 * kMs, 0, "KORAX> \x01<&\""}};
    return {&s, RunScenario(s, board)};
}

// Covers all three outcomes in one run: the first wait passes at 2 ms, the second fails after its
// 3 ms limit, and the reset is never reached and counts as skipped.
TEST(Junit, AFailedStepCarriesItsExcerptAndTheSchemaRequiredParts) {
    Scenario s = ParseScenario(
        "name: boot <check>\nsteps:\n  - wait-serial: KORAX>\n  - wait-serial: {text: x, "
        "timeout: 3}\n  - reset:\n",
        "boot.yaml");
    std::string xml = JunitReport({RunOnFake(s)}, false, "2027-01-01T10:00:00");
    std::vector<Element> all = ReadXml(xml);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].name, "testsuites");
    const Element* suite = Only(all, "testsuite");
    ASSERT_NE(suite, nullptr);
    for (const char* a : {"name", "tests", "failures", "errors", "time", "timestamp", "hostname",
                          "id", "package", "skipped"}) {
        EXPECT_EQ(suite->attrs.count(a), 1u) << a;
    }
    EXPECT_EQ(suite->attrs.at("name"), "boot &lt;check&gt;");
    EXPECT_EQ(suite->attrs.at("tests"), "3");
    EXPECT_EQ(suite->attrs.at("failures"), "1");
    EXPECT_EQ(suite->attrs.at("skipped"), "1");
    EXPECT_EQ(suite->attrs.at("time"), "0.005000");  // guest seconds: 2 ms, then 3 ms
    std::vector<const Element*> cases;
    for (const Element& e : all) {
        if (e.name == "testcase") {
            EXPECT_EQ(e.parent, "testsuite");
            for (const char* a : {"name", "classname", "time"}) {
                EXPECT_EQ(e.attrs.count(a), 1u) << a;
            }
            cases.push_back(&e);
        }
    }
    ASSERT_EQ(cases.size(), 3u);
    // Steps count from 1, and the line is the one in the YAML text, where the second wait stands
    // fourth.
    EXPECT_EQ(cases[1]->attrs.at("name"), "2 wait-serial (line 4)");
    const Element* failure = Only(all, "failure");
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->attrs.at("message"), "no &quot;x&quot; on UART 0 within 3 ms");
    // Two layers of escaping show here: the control byte and the quote are first written as \x01
    // and \", then the XML characters become entities.
    EXPECT_NE(failure->text.find("console: &quot;KORAX&gt; \\x01&lt;&amp;\\&quot;&quot;"),
              std::string::npos)
        << failure->text;
    const Element* skipped = Only(all, "skipped");
    ASSERT_NE(skipped, nullptr);
    EXPECT_EQ(skipped->parent, "testcase");
    EXPECT_NE(Only(all, "system-out"), nullptr);
    EXPECT_NE(Only(all, "properties"), nullptr);
}

// With the second argument true, each scenario becomes a suite with a single testcase named after
// the scenario, instead of one testcase per step.
TEST(Junit, SeveralScenariosGiveATestcaseEach) {
    Scenario pass = ParseScenario("name: a\nsteps:\n  - wait-serial: KORAX>\n", "a.yaml");
    Scenario fail =
        ParseScenario("name: b\nsteps:\n  - wait-serial: {text: y, timeout: 1}\n", "b.yaml");
    std::vector<Element> all = ReadXml(JunitReport({RunOnFake(pass), RunOnFake(fail)}, true, "t"));
    std::vector<std::string> names, failures;
    for (const Element& e : all) {
        if (e.name == "testcase") {
            names.push_back(e.attrs.at("name"));
        }
        if (e.name == "testsuite") {
            failures.push_back(e.attrs.at("failures"));
            EXPECT_EQ(e.attrs.at("tests"), "1");
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(failures, (std::vector<std::string>{"0", "1"}));
}

// Each call runs on a board of its own, so equal text shows that the report depends on guest time
// and not on the host's clock.
TEST(Junit, TheReportRepeatsRunAfterRun) {
    Scenario s =
        ParseScenario("name: a\nsteps:\n  - wait-serial: {text: y, timeout: 7}\n", "a.yaml");
    EXPECT_EQ(JunitReport({RunOnFake(s)}, false, "t"), JunitReport({RunOnFake(s)}, false, "t"));
}

}  // namespace
}  // namespace emu::runner

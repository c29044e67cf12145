// docs/abi.md carries the method and notification tables of the hosts' header;
// this keeps them from drifting apart. On a mismatch the failure prints the
// tables as they should read, ready to paste between the page's markers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "vantrell/vantrell_screenshare.h"

namespace {

void Row(std::ostream& out, const char* name, long long id, const char* type, size_t bytes) {
  out << "| `" << name << "` | " << id << " | `" << type << "` | " << bytes << " |\n";
}

#define VANTRELL_ROW(name, id, type) Row(out, #name, id, #type, sizeof(type));

std::string MethodTable() {
  std::ostringstream out;
  out << "| Method | Id | Argument block | Bytes |\n|---|---|---|---|\n";
  VANTRELL_SCREENSHARE_METHODS(VANTRELL_ROW)
  return out.str();
}

std::string EventTable() {
  std::ostringstream out;
  out << "| Notification | Event id | Payload | Bytes |\n|---|---|---|---|\n";
  VANTRELL_SCREENSHARE_EVENTS(VANTRELL_ROW)
  return out.str();
}

#undef VANTRELL_ROW

// The text between "<!-- name:begin -->\n" and "<!-- name:end -->".
std::string Section(const std::string& page, const std::string& name) {
  const std::string begin = "<!-- " + name + ":begin -->\n";
  const std::string end = "<!-- " + name + ":end -->";
  const auto from = page.find(begin);
  const auto to = page.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from)
    return "(no section " + name + ")";
  return page.substr(from + begin.size(), to - from - begin.size());
}

std::string Page() {
  std::ifstream in(VANTRELL_ABI_PAGE);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AbiReference, TablesMatchTheHeader) {
  const std::string page = Page();
  ASSERT_FALSE(page.empty()) << "cannot read " << VANTRELL_ABI_PAGE;
  EXPECT_EQ(Section(page, "methods"), MethodTable());
  EXPECT_EQ(Section(page, "notifications"), EventTable());
}

}  // namespace

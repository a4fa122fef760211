// Arbitrary argument vectors through the whole command line, over an
// in-memory tree. Each argument lives in a buffer of exactly its own size,
// so the sanitizers catch any byte read beyond it. Every run must end in
// one of the tool's fixed outcomes, or in a listing of true lines, with
// every listing it opened closed again and every call in the seam's order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "output/texts.h"
#include "tests/expected_texts.h"
#include "tests/fake_platform.h"

namespace {

// (size, "yyyy-mm-dd hh:mm") of every line the tree can give, any mode.
std::set<std::pair<long long, std::string>> possible_lines;

void add_file(FakeNode* directory, const char* name, long long size, std::int64_t access,
              std::int64_t modify, std::int64_t creation, const char* access_text,
              const char* modify_text, const char* creation_text) {
  FakeNode* file = directory->add_file(name, modify, size);
  file->status = {size, access, modify, creation, false};
  possible_lines.insert({size, access_text});
  possible_lines.insert({size, modify_text});
  possible_lines.insert({size, creation_text});
}

void build_tree() {
  reset_fake_platform();
  FakeNode* root = fake_root();
  add_file(root, "a.txt", 1, 1041346800, 1057028400, 946652400, "2003-01-01 00:00",
           "2003-07-01 12:00", "2000-01-01 00:00");
  FakeNode* sub = root->add_directory("sub");
  add_file(sub, "b.txt", 22, 1057028400, 1075906800, 1041346800, "2003-07-01 12:00",
           "2004-02-05 00:00", "2003-01-01 00:00");
  add_file(sub, ".hidden", 333, 1057028400, 1057028400, 1057028400, "2003-07-01 12:00",
           "2003-07-01 12:00", "2003-07-01 12:00");
  sub->add_link("up", root);
  FakeNode* gone = sub->add_file("gone", 1057028400, 4444);
  gone->status_answer = Answer::gone;
  FakeNode* locked = root->add_directory("locked");
  locked->cannot_list = true;
  locked->status = {4096, -1, 0, 4102412400, true};
  possible_lines.insert({4096, "1970-01-01 08:59"});
  possible_lines.insert({4096, "1970-01-01 09:00"});
  possible_lines.insert({4096, "2100-01-01 00:00"});
  // Dates the calendar must refuse rather than print.
  FakeNode* extreme = root->add_directory("extreme");
  FakeNode* far = extreme->add_file("far", INT64_MAX, 5);
  far->status = {5, INT64_MIN, INT64_MAX, INT64_MIN + 1, false};
}

bool is_result_line(const std::string& line, const std::string& directory) {
  // "%10lld yyyy-mm-dd hh:mm path\n"
  const std::size_t date_at = line.find(' ', line.find_first_not_of(' '));
  if (date_at == std::string::npos || date_at < 10 || line.size() < date_at + 19) return false;
  const long long size = std::atoll(line.c_str());
  const std::string when = line.substr(date_at + 1, 16);
  if (possible_lines.count({size, when}) == 0 || line[date_at + 17] != ' ') return false;
  const std::string path = line.substr(date_at + 18, line.size() - date_at - 19);
  return path.compare(0, directory.size(), directory) == 0 && line.back() == '\n';
}

bool is_fixed_outcome(const std::string& out, int status) {
  static const std::set<std::pair<std::string, int>> outcomes = {
      {kUsage, 0},    {kAbout, 0},         {kPeriodMissing, -1}, {kPathNotDrive, -1},
      {kNoDrive, -1}, {kStartMonth, 1},    {kStartDay, 1},       {kEndMonth, 1},
      {kEndDay, 1},   {kStartAfterEnd, 1}, {kNoMatch, 1},
  };
  return outcomes.count({out, status}) != 0;
}

bool is_listing(const std::string& out, int status, const std::string& directory) {
  if (status != 0 || out.compare(0, kResultHeader.size(), kResultHeader) != 0) return false;
  std::size_t start = kResultHeader.size();
  if (start == out.size()) return false;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    if (end == std::string::npos || !is_result_line(out.substr(start, end + 1 - start), directory))
      return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  build_tree();
  choose_text_encoding(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are the input split at zero bytes, at most five of them.
  std::vector<std::unique_ptr<char[]>> arguments;
  std::size_t start = 0;
  while (start <= size && arguments.size() < 5) {
    const void* zero = std::memchr(data + start, 0, size - start);
    const std::size_t end =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data)
                        : size;
    arguments.push_back(std::make_unique<char[]>(end - start + 1));
    std::memcpy(arguments.back().get(), data + start, end - start);
    arguments.back()[end - start] = '\0';
    start = end + 1;
  }
  char program[] = "kikan";
  std::vector<char*> argv = {program};
  for (auto& argument : arguments) argv.push_back(argument.get());
  argv.push_back(nullptr);

  fake_output().text.clear();
  const int status = run_command_line(static_cast<int>(argv.size() - 1), argv.data());
  const std::string out = fake_output().text;

  std::string directory = argv.size() > 2 ? argv[1] : "";
  if (directory.size() == 2) directory += '/';
  // Only a path too long for the slot loses an entry of this tree, and
  // the run then says so: -1, with what it listed or the no-match message.
  const bool may_lose = directory.size() + 32 >= kPathSlotSize;
  const bool lost_some =
      may_lose && status == -1 && (out == kNoMatch || is_listing(out, 0, directory));
  if (!is_fixed_outcome(out, status) && !is_listing(out, status, directory) && !lost_some) {
    std::fprintf(stderr, "status %d, output:\n%s\n", status, out.c_str());
    std::abort();
  }
  if (fake_counters().open_listings != 0) {
    std::fprintf(stderr, "%d listings left open\n", fake_counters().open_listings);
    std::abort();
  }
  if (!fake_counters().violations.empty()) {
    std::fprintf(stderr, "a call out of the seam's order: %s\n",
                 fake_counters().violations.front().c_str());
    std::abort();
  }
  return 0;
}

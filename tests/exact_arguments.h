// Arguments as a program receives them, each in storage of exactly its
// size with its terminator, so that a read past a terminator is a read
// past the object, which the sanitizer sees; a std::string's own buffer,
// often larger, would hide it.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

template <typename Char>
std::unique_ptr<Char[]> exact_copy(const std::basic_string<Char>& text) {
  std::unique_ptr<Char[]> copy(new Char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), (text.size() + 1) * sizeof(Char));
  return copy;
}

inline std::unique_ptr<char[]> exact_copy(const char* text) {
  return exact_copy(std::string(text));
}

// argv and argc for `words`, the program's name first.
struct ExactArguments {
  explicit ExactArguments(const std::vector<std::string>& words) {
    for (const std::string& word : words) storage.push_back(exact_copy(word));
    for (const auto& word : storage) pointers.push_back(word.get());
    pointers.push_back(nullptr);
  }
  int count() const { return static_cast<int>(storage.size()); }
  char** argv() { return pointers.data(); }

  std::vector<std::unique_ptr<char[]>> storage;
  std::vector<char*> pointers;
};

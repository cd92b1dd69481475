#pragma once
// Command-line options of the benchmark programs: "--name value" pairs, each
// a positive whole number, with a default when absent.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace bench {

class Options {
 public:
  // Reads argv; prints the problem and returns nullopt on an unknown name, a
  // missing value or a value that is not a positive whole number.
  static std::optional<Options> Parse(int argc, char** argv, std::map<std::string, long> defaults) {
    Options options;
    options.values_ = std::move(defaults);
    for (int i = 1; i < argc; i += 2) {
      std::string name = argv[i];
      if (!name.starts_with("--") || !options.values_.contains(name.substr(2))) {
        std::fprintf(stderr, "unknown option: %s\n", argv[i]);
        return std::nullopt;
      }
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value for %s\n", argv[i]);
        return std::nullopt;
      }
      char* end = nullptr;
      long value = std::strtol(argv[i + 1], &end, 10);
      if (*argv[i + 1] == '\0' || *end != '\0' || value <= 0) {
        std::fprintf(stderr, "%s needs a positive whole number, not '%s'\n", argv[i], argv[i + 1]);
        return std::nullopt;
      }
      options.values_[name.substr(2)] = value;
    }
    return options;
  }

  long Get(const std::string& name) const { return values_.at(name); }

 private:
  std::map<std::string, long> values_;
};

}  // namespace bench

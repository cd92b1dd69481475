/*
 * Turns a metrics page into samples that tests can query, and finds out which TCP addresses this
 * process listens on. ScrapeMetrics() fetches the page and hands its body to Scrape, which parses
 * it line by line; Value() then searches the stored samples. Bad lines and ambiguous matches are
 * reported as test failures without stopping the run. ListeningAddresses() is independent of this:
 * it joins the kernel's socket tables with the sockets found among the process's own descriptors.
 */
#include "support/scrape.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "support/http_client.h"

namespace support {

namespace {

// `name{a="x",b="y"} 12.5` or `name 3`.
std::optional<Sample> ParseSample(const std::string& line) {
  Sample s;
  // The name ends at the first brace or space; a line that has neither, or starts with one, is no
  // sample.
  std::size_t i = line.find_first_of("{ ");
  if (i == std::string::npos || i == 0) return std::nullopt;
  s.name = line.substr(0, i);
  if (line[i] == '{') {
    ++i;
    while (i < line.size() && line[i] != '}') {
      std::size_t eq = line.find("=\"", i);
      if (eq == std::string::npos) return std::nullopt;
      std::string label = line.substr(i, eq - i);
      std::string value;
      // On leaving this loop i stands on the closing quote, or at the end of the line when the
      // quote is absent.
      for (i = eq + 2; i < line.size() && line[i] != '"'; ++i) {
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // value.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
      }
      if (i >= line.size()) return std::nullopt;
      s.labels[label] = value;
      ++i;  // the closing quote
      if (i < line.size() && line[i] == ',') ++i;
    }
    if (i >= line.size()) return std::nullopt;
    ++i;  // the closing brace
  }
  std::istringstream rest(line.substr(i));
  std::string value;
  if (!(rest >> value)) return std::nullopt;
  char* end = nullptr;
  s.value = std::strtod(value.c_str(), &end);
  // strtod() must have used the whole word: "12.5" passes, "12.5x" does not.
  if (end != value.c_str() + value.size()) return std::nullopt;
  return s;
}

// The kernel prints each 32-bit word of an address as a number in host byte order, so storing that
// number unswapped restores the network bytes. On a little-endian machine "0100007F" is stored as
// 7F 00 00 01, which is 127.0.0.1. IPv6 has four such words.
std::string HexAddress(const std::string& hex) {
  if (hex.size() == 8) {
    in_addr a{static_cast<in_addr_t>(std::stoul(hex, nullptr, 16))};
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
  }
  in6_addr a{};
  for (int word = 0; word < 4; ++word) {
    std::uint32_t w = static_cast<std::uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
    std::memcpy(a.s6_addr + word * 4, &w, 4);
  }
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &a, text, sizeof text);
  return "[" + std::string(text) + "]";
}

// The inodes of the sockets this process has open.
std::set<std::string> OwnSocketInodes() {
  std::set<std::string> out;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return out;
  while (dirent* entry = readdir(dir)) {
    char target[256];
    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string link(target, static_cast<std::size_t>(n));
    // Of "socket:[12345]", 14 characters, this keeps 14 - 9 = 5 from position 8: "12345".
    if (link.rfind("socket:[", 0) == 0) out.insert(link.substr(8, link.size() - 9));
  }
  closedir(dir);
  return out;
}

}  // namespace

Scrape::Scrape(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto sample = ParseSample(line);
    EXPECT_TRUE(sample) << "not a sample: " << line;
    if (sample) samples_.push_back(std::move(*sample));
  }
}

std::optional<double> Scrape::Value(const std::string& name, const std::map<std::string, std::string>& labels) const {
  std::optional<double> found;
  int matches = 0;
  for (const Sample& s : samples_) {
    if (s.name != name) continue;
    bool all = true;
    for (const auto& [k, v] : labels) {
      auto it = s.labels.find(k);
      // Labels that the sample has beyond those asked for do not matter.
      if (it == s.labels.end() || it->second != v) all = false;
    }
    if (!all) continue;
    ++matches;
    found = s.value;
  }
  EXPECT_LE(matches, 1) << name << ": several samples match";
  return found;
}

Scrape ScrapeMetrics(unsigned short port) {
  HttpResponse res = Request(port, "GET", "/metrics");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type").rfind("text/plain", 0), 0u) << res.Header("Content-Type");
  return Scrape(res.body);
}

std::vector<std::string> ListeningAddresses() {
  // The tables list sockets of other processes too, so the inode decides which are ours.
  const std::set<std::string> own = OwnSocketInodes();
  std::vector<std::string> out;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A" || !own.count(inode)) continue;  // 0A: listening
      std::size_t colon = local.find(':');
      // The port is hexadecimal as well: 1F90 is 8080.
      unsigned port = static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16));
      out.push_back(HexAddress(local.substr(0, colon)) + ":" + std::to_string(port));
    }
  }
  return out;
}

}  // namespace support

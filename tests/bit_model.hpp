// The model the tests of every family check the library against: a
// std::set<int> of bit numbers, and the answers a bitmap holding just those
// bits gives.  `universe` is the number of bits the bitmap has; the model's
// bits all lie below it.
#pragma once

#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bit_model {

using Bits = std::set<int>;

// The first set bit at or after from, or -1.
inline int first_set(const Bits &m, int from) {
  auto it = m.lower_bound(from);
  return it == m.end() ? -1 : *it;
}

// The first clear bit at or after from, or -1.
inline int first_clear(const Bits &m, int universe, int from) {
  int x = from;
  for (auto it = m.lower_bound(from); it != m.end() && *it == x; ++it) ++x;
  return x < universe ? x : -1;
}

// The last set bit at or before from, or -1.
inline int prev_set(const Bits &m, int from) {
  auto it = m.upper_bound(from);
  return it == m.begin() ? -1 : *std::prev(it);
}

// The set bit with n set bits below it, or -1.
inline int nth_set(const Bits &m, int n) {
  if (n < 0 || n >= static_cast<int>(m.size())) return -1;
  return *std::next(m.begin(), n);
}

// The clear bit with n clear bits below it, or -1.
inline int nth_clear(const Bits &m, int universe, int n) {
  if (n < 0) return -1;
  long long x = n;
  for (int s : m) {
    if (x < s) break;
    ++x;
  }
  return x < universe ? static_cast<int>(x) : -1;
}

// Maximal runs of set bits, in order.
inline std::vector<std::pair<int, int>> runs_of(const Bits &m) {
  std::vector<std::pair<int, int>> out;
  for (auto it = m.begin(); it != m.end();) {
    int a = *it, b = a;
    while (++it != m.end() && *it == b + 1) b = *it;
    out.emplace_back(a, b);
  }
  return out;
}

// Maximal runs of clear bits, in order.
inline std::vector<std::pair<int, int>> gaps_of(const Bits &m, int universe) {
  std::vector<std::pair<int, int>> out;
  int next = 0;
  for (auto [a, b] : runs_of(m)) {
    if (a > next) out.emplace_back(next, a - 1);
    next = b + 1;
  }
  if (next < universe) out.emplace_back(next, universe - 1);
  return out;
}

// The run list every family's writers give: "a" or "a-b" joined by ",", the
// numbers in decimal or in the "%#x" form.
inline std::string runs_text(const Bits &m, bool hex = false) {
  auto number = [hex](int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, hex ? "%#x" : "%d", v);
    return std::string(buf);
  };
  std::string out;
  for (auto [a, b] : runs_of(m)) {
    if (!out.empty()) out += ',';
    out += number(a);
    if (b != a) out += "-" + number(b);
  }
  return out;
}

}  // namespace bit_model

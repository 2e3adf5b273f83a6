// Byte buffers in the tests of the serialization context and the byte
// images: written as hexadecimal text, shown as it, compared with the first
// difference shown, and integers read and written in both byte orders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The bytes that pairs of hexadecimal digits give; anything else separates.
inline Bytes hex(const char *text) {
  Bytes out;
  int high = -1;
  for (const char *p = text; *p != '\0'; ++p) {
    if (!std::isxdigit(static_cast<unsigned char>(*p))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : std::tolower(*p) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string hex_of(const uint8_t *p, size_t n) {
  std::string s;
  char two[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    if (i != 0) s += ' ';
    s += two;
  }
  return s;
}

inline Bytes bytes_at(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  return Bytes(b, b + n);
}

// The sizes, the first difference and the bytes around it: buffers and
// images run to hundreds of kilobytes.
inline testing::AssertionResult same_bytes(const Bytes &got, const Bytes &want) {
  const size_t n = std::min(got.size(), want.size());
  size_t i = 0;
  while (i < n && got[i] == want[i]) ++i;
  if (i == n && got.size() == want.size()) return testing::AssertionSuccess();
  const size_t from = i < 8 ? 0 : i - 8;
  return testing::AssertionFailure() << got.size() << " bytes, " << want.size() << " wanted; first difference at " << i
                                     << "\n  got:  " << hex_of(got.data() + from, std::min(got.size(), i + 8) - from)
                                     << "\n  want: " << hex_of(want.data() + from, std::min(want.size(), i + 8) - from);
}

// Integers of 1 to 8 bytes: big-endian in a buffer, the host's order
// (little-endian) in a record.
inline uint64_t load_be(const uint8_t *p, uint32_t w) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < w; ++i) v = (v << 8) | p[i];
  return v;
}
inline void store_be(uint8_t *p, uint64_t v, uint32_t w) {
  for (uint32_t i = w; i-- > 0; v >>= 8) p[i] = static_cast<uint8_t>(v);
}
inline uint64_t load_host(const void *p, uint32_t w) {
  uint64_t v = 0;
  std::memcpy(&v, p, w);
  return v;
}
inline void store_host(void *p, uint64_t v, uint32_t w) { std::memcpy(p, &v, w); }

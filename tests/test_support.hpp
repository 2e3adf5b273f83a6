// Helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Runs f with standard output sent to a temporary file and returns what it printed.
template <class F>
std::string capture_stdout(F f) {
  std::fflush(stdout);
  std::FILE *tmp = std::tmpfile();
  int saved = dup(fileno(stdout));
  dup2(fileno(tmp), fileno(stdout));
  f();
  std::fflush(stdout);
  dup2(saved, fileno(stdout));
  close(saved);
  std::string out;
  std::rewind(tmp);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

// Reassembles a run list that a chunked writer gives: write(buf, restart,
// &done) fills buf, which has room for size bytes, with whole items and
// returns their length; the first call restarts the listing.  Every chunk is
// checked: its length, nothing written past size, progress until done.  For
// the writers that resume through a cursor of the caller's sight (the shared
// printf_curr_idx), the cursor after each chunk holds the last bit of its
// last item, and 0 once the listing is done.
template <class Write>
std::string chunked_listing(int size, Write write, const int *cursor = nullptr) {
  constexpr int guard = 8;
  std::vector<char> buf(static_cast<std::size_t>(size) + guard, '#');
  std::string joined;
  char done = 0;
  for (int call = 0; !done; ++call) {
    if (call > 1000000) {
      ADD_FAILURE() << "the listing does not end";
      break;
    }
    const int n = write(buf.data(), static_cast<char>(call == 0), &done);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf.data())));
    EXPECT_LT(n, size);
    for (int i = size; i < size + guard; ++i) EXPECT_EQ(buf[i], '#') << "written past the size";
    if (!done) {
      if (n <= 0) {
        ADD_FAILURE() << "a chunk of " << size << " bytes made no progress";
        break;
      }
      if (cursor != nullptr) {
        const char *last = buf.data() + n;
        while (last > buf.data() && last[-1] != ',' && last[-1] != '-') --last;
        EXPECT_EQ(*cursor, std::atoi(last)) << "the cursor after " << buf.data();
      }
    } else if (cursor != nullptr) {
      EXPECT_EQ(*cursor, 0);
    }
    if (n > 0) {
      if (!joined.empty()) joined += ",";
      joined.append(buf.data(), static_cast<std::size_t>(n));
    }
  }
  return joined;
}

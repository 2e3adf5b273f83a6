// Helpers shared by the test programs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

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

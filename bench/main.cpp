// Races bitslab, through its exported C API, against CRoaring, BitMagic and
// boost::dynamic_bitset on the same work, and prints one table of
// nanoseconds per operation with the ratio of bitslab to the fastest peer.
//
//   bitslab_bench [DIR] [benchmark flags]
//
// DIR holds one set a file as comma-separated integers.  Without it the sets
// are generated (sparse and clustered, fixed seed).  Every library's results
// are checked against each other before anything is timed: a disagreement
// ends the run with an error.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <random>

#include "harness.hpp"

namespace bench {

void fail(const std::string &what) {
  std::fprintf(stderr, "bitslab_bench: %s\n", what.c_str());
  std::exit(1);
}

namespace {

struct Row {
  std::string label;
  std::map<std::string, double> ns;
};
std::vector<Row> rows;
std::map<std::string, std::pair<std::size_t, double>> ops_of;  // benchmark name -> (row, ops per iteration)
std::map<std::string, double> memory_per_bit;

std::size_t row_index(const std::string &label) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].label == label) return i;
  rows.push_back({label, {}});
  return rows.size() - 1;
}

void finish(Data &d) {
  for (auto &s : d.sets) {
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    if (!s.empty()) d.universe = std::max(d.universe, s.back() + 1);
    d.members += s.size();
  }
}

Data load_dir(const std::string &dir) {
  DIR *dp = opendir(dir.c_str());
  if (dp == nullptr) fail("cannot open " + dir);
  std::vector<std::string> names;
  while (dirent *e = readdir(dp))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(dp);
  std::sort(names.begin(), names.end());
  Data d;
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  d.name = trimmed.substr(trimmed.find_last_of('/') == std::string::npos ? 0 : trimmed.find_last_of('/') + 1);
  for (const auto &n : names) {
    std::FILE *f = std::fopen((dir + "/" + n).c_str(), "r");
    if (f == nullptr) fail("cannot read " + n);
    Set s;
    unsigned long v = 0;
    bool in_number = false;
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c >= '0' && c <= '9') {
        v = v * 10 + static_cast<unsigned long>(c - '0');
        if (v > 0x7FFFFFFFul) fail("value out of range in " + n);
        in_number = true;
      } else if (in_number) {
        s.push_back(static_cast<uint32_t>(v));
        v = 0;
        in_number = false;
      }
    }
    if (in_number) s.push_back(static_cast<uint32_t>(v));
    std::fclose(f);
    d.sets.push_back(std::move(s));
  }
  if (d.sets.size() < 2) fail("fewer than two sets in " + dir);
  finish(d);
  return d;
}

// Half the sets uniformly sparse, half in clusters of short runs, over a
// universe of 2^20.
Data generate() {
  Data d;
  d.name = "generated";
  std::mt19937 rng(20261229);
  const uint32_t universe = 1u << 20;
  for (int i = 0; i < 200; ++i) {
    Set s;
    if (i % 2 == 0) {
      for (int k = 0; k < 3000; ++k) s.push_back(rng() % universe);
    } else {
      uint32_t centre = rng() % universe;
      for (int k = 0; k < 150; ++k) {
        uint32_t start = (centre + rng() % 65536) % (universe - 64);
        uint32_t len = 1 + rng() % 40;
        for (uint32_t j = 0; j < len; ++j) s.push_back(start + j);
      }
    }
    d.sets.push_back(std::move(s));
  }
  finish(d);
  return d;
}

Reference reference_of(const Data &d) {
  Reference r;
  std::mt19937 rng(7);
  std::vector<char> all(d.universe, 0);
  for (std::size_t i = 0; i < d.sets.size(); ++i) {
    const Set &s = d.sets[i];
    for (uint32_t x : s) r.sum += x, all[x] = 1;
    if (i + 1 < d.sets.size()) {
      Set u, n;
      std::set_union(s.begin(), s.end(), d.sets[i + 1].begin(), d.sets[i + 1].end(), std::back_inserter(u));
      std::set_intersection(s.begin(), s.end(), d.sets[i + 1].begin(), d.sets[i + 1].end(), std::back_inserter(n));
      r.unions.push_back(u.size());
      r.intersections.push_back(n.size());
    }
    if (s.empty()) continue;
    for (std::size_t k = 0; k < std::min<std::size_t>(s.size(), 200); ++k) {
      r.queries.emplace_back(static_cast<uint32_t>(i), s[rng() % s.size()]);
      for (;;) {
        uint32_t x = rng() % d.universe;
        if (!std::binary_search(s.begin(), s.end(), x)) {
          r.queries.emplace_back(static_cast<uint32_t>(i), x);
          break;
        }
      }
    }
  }
  for (char c : all) r.union_all += c;
  r.hits = r.queries.size() / 2;
  std::shuffle(r.queries.begin(), r.queries.end(), rng);
  return r;
}

class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto &r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      auto it = ops_of.find(r.benchmark_name());
      if (it == ops_of.end()) continue;
      std::string name = r.benchmark_name();
      // With repetitions the fastest one stands: on a shared machine the
      // slower ones measure the neighbours.
      const double ns = r.GetAdjustedRealTime() / it->second.second;
      auto [at, fresh] = rows[it->second.first].ns.emplace(name.substr(name.rfind('/') + 1), ns);
      if (!fresh && ns < at->second) at->second = ns;
    }
  }
};

const char *const libs[] = {"bitslab", "roaring", "bitmagic", "boost", "memcpy"};
const char *const peers[] = {"roaring", "bitmagic", "boost"};

void print_row(const std::string &label, const std::map<std::string, double> &values, const char *format) {
  std::printf("%-36s", label.c_str());
  for (const char *l : libs) {
    auto it = values.find(l);
    if (it == values.end())
      std::printf(" %10s", "-");
    else
      std::printf(format, it->second);
  }
  double best = 0;
  for (const char *l : peers) {
    auto it = values.find(l);
    if (it != values.end() && (best == 0 || it->second < best)) best = it->second;
  }
  auto ours = values.find("bitslab");
  if (ours != values.end() && best > 0) std::printf(" %12.2f", ours->second / best);
  auto mc = values.find("memcpy");
  if (ours != values.end() && mc != values.end()) std::printf("   (%.2f x memcpy)", ours->second / mc->second);
  std::printf("\n");
}

void print_table(const Data &d) {
  std::printf("\n%s: %zu sets, %zu members, universe %u\n", d.name.c_str(), d.sets.size(), d.members, d.universe);
  std::printf("%-36s", "ns per operation");
  for (const char *l : libs) std::printf(" %10s", l);
  std::printf(" %12s\n", "ours/fastest");
  for (const auto &r : rows) print_row(r.label, r.ns, " %10.2f");
  if (!memory_per_bit.empty()) print_row("memory (bytes per set bit)", memory_per_bit, " %10.2f");
}

void check_dense(const DenseSummary &ours, const DenseSummary &peer, const char *name) {
  if (ours.count_b != peer.count_b) fail(std::string("dense bitcount disagrees with ") + name);
  if (ours.union_count != peer.union_count || ours.union_fingerprint != peer.union_fingerprint)
    fail(std::string("dense union disagrees with ") + name);
  if (ours.find_last != peer.find_last) fail(std::string("dense find_bit disagrees with ") + name);
}

}  // namespace

void add_bench(const std::string &row, const std::string &lib, double ops_per_iteration,
               std::function<void(benchmark::State &)> body) {
  std::string name = row + "/" + lib;
  ops_of[name] = {row_index(row), ops_per_iteration};
  benchmark::RegisterBenchmark(name.c_str(), body)->Unit(benchmark::kNanosecond);
}

void record_memory(const std::string &lib, double bytes_per_bit) { memory_per_bit[lib] = bytes_per_bit; }

}  // namespace bench

int main(int argc, char **argv) {
  using namespace bench;
  std::string dir;
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && argv[i][0] != '-' && dir.empty())
      dir = argv[i];
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());

  static const Data data = dir.empty() ? generate() : load_dir(dir);
  static const Reference ref = reference_of(data);
  register_bitslab_sparse(data, ref);
  register_roaring_sparse(data, ref);
  register_bitmagic_sparse(data, ref);
  register_boost_sparse(data, ref);

  DenseInput in;
  std::mt19937 rng(99);
  for (uint32_t i = 0; i < dense_bits; ++i) {
    if (rng() & 1) in.a.push_back(i);
    if (rng() & 1) in.b.push_back(i);
  }
  DenseSummary ours = register_bitslab_dense(in);
  check_dense(ours, register_bitmagic_dense(in), "bitmagic");
  check_dense(ours, register_boost_dense(in), "boost");
  register_memcpy_dense();

  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_table(data);
  benchmark::Shutdown();
  return 0;
}

// bitslab, through its exported C API as a program calls it.
#include <bitslab/bitslab.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "harness.hpp"

namespace bench {
namespace {

// One adapter per specialised sparse type the data may need, and one for
// its byte images: a lone value's serialized image written through a
// context into a zero-filled buffer, and read back with deserialize_to into
// storage of the value's size, whose second part is then released.
#define BITSLAB_SPARSE_ADAPTER(T)                                                                  \
  struct Ours_##T {                                                                                \
    static constexpr const char *name = "bitslab";                                                 \
    using V = T *;                                                                                 \
    static V make(uint32_t) { return T##_new(); }                                                  \
    static void add(V v, uint32_t x) { T##_set_bit(v, static_cast<int>(x)); }                      \
    static void remove(V v, uint32_t x) { T##_clear_bit(v, static_cast<int>(x)); }                 \
    static bool contains(V v, uint32_t x) { return T##_is_bit_set(v, static_cast<int>(x)) == 1; }  \
    template <class F>                                                                             \
    static void for_each(V v, F f) {                                                               \
      for (int b = T##_first_bit(v); b != -1; b = T##_next_bit(v, b)) f(static_cast<uint32_t>(b)); \
    }                                                                                              \
    static uint64_t count(V v) { return static_cast<uint64_t>(T##_bitcount(v)); }                  \
    static V copy(V v) {                                                                           \
      V c = T##_new();                                                                             \
      T##_copy(c, v);                                                                              \
      return c;                                                                                    \
    }                                                                                              \
    static void unite(V d, V s) { T##_union(d, s); }                                               \
    static void intersect(V d, V s) { T##_intersection(d, s); }                                    \
    static void release(V v) { T##_delete(v); }                                                    \
  };                                                                                               \
  struct OursImage_##T {                                                                           \
    struct Writer {                                                                                \
      std::unique_ptr<ctxt> c{new ctxt};                                                           \
      Image buf;                                                                                   \
      std::size_t write(T *v) {                                                                    \
        ctxt_serialize_init(c.get(), v, sizeof(T));                                                \
        const uint32_t n = T##_ctxt_peek(c.get(), v);                                              \
        if (buf.size() < n) buf.resize(n);                                                         \
        ctxt_serialize_bind(c.get(), buf.data());                                                  \
        if (ctxt_serialize(c.get()) == nullptr) fail("bitslab cannot write an image");             \
        return n;                                                                                  \
      }                                                                                            \
      const unsigned char *data() const { return buf.data(); }                                     \
    };                                                                                             \
    struct Reader {                                                                                \
      std::vector<T> storage;                                                                      \
      std::size_t used = 0;                                                                        \
      explicit Reader(std::size_t n) : storage(n) {}                                               \
      T *read(std::size_t i, const unsigned char *image) {                                         \
        T *v = T##_deserialize_to(image, &storage[i]);                                             \
        if (v == nullptr) fail("bitslab refuses its own image");                                   \
        used = std::max(used, i + 1);                                                              \
        return v;                                                                                  \
      }                                                                                            \
      void release() {                                                                             \
        for (std::size_t i = 0; i < used; ++i) T##_delete_second_part(&storage[i]);                \
        used = 0;                                                                                  \
      }                                                                                            \
    };                                                                                             \
  };
BITSLAB_SPARSE_ADAPTER(sparse262144)
BITSLAB_SPARSE_ADAPTER(sparse1048576)
BITSLAB_SPARSE_ADAPTER(vni_sbmp)
#undef BITSLAB_SPARSE_ADAPTER

}  // namespace

SparseType register_bitslab_sparse(const Data &d, const Reference &ref) {
  const SparseType t = sparse_type_for(d.universe);
  switch (t) {
    case SparseType::sparse262144: register_sparse<Ours_sparse262144>(d, ref); break;
    case SparseType::sparse1048576: register_sparse<Ours_sparse1048576>(d, ref); break;
    case SparseType::vni_sbmp: register_sparse<Ours_vni_sbmp>(d, ref); break;
    default: fail("the universe is larger than any specialised sparse type");
  }
  return t;
}

std::shared_ptr<const Images> register_bitslab_images(const Data &d) {
  switch (sparse_type_for(d.universe)) {
    case SparseType::sparse262144: return register_images<Ours_sparse262144, OursImage_sparse262144>(d);
    case SparseType::sparse1048576: return register_images<Ours_sparse1048576, OursImage_sparse1048576>(d);
    case SparseType::vni_sbmp: return register_images<Ours_vni_sbmp, OursImage_vni_sbmp>(d);
    default: fail("the universe is larger than any specialised sparse type");
  }
}

namespace {

struct OursDense {
  static constexpr const char *name = "bitslab";
  using V = bmp524288 *;
  static V make() {
    V v = bmp524288_new();
    if (v == nullptr) fail("out of memory");
    return v;
  }
  static void add(V &v, uint32_t x) { bmp524288_set_bit(v, static_cast<int>(x)); }
  static void unite(V &d, V &s) { bmp524288_union(d, s); }
  static int count(V &v) { return bmp524288_bitcount(v); }
  template <class F>
  static void for_each(V &v, F f) {
    for (int i = bmp524288_first_bit(v); i != -1; i = bmp524288_next_bit(v, i)) f(static_cast<uint32_t>(i));
  }
  static int64_t find_first(V &v) { return bmp524288_find_bit(v, 0); }
  static void release(V &v) { bmp524288_delete(v); }
};

}  // namespace

DenseSummary register_bitslab_dense(const DenseInput &in) { return register_dense<OursDense>(in); }

// ---------------------------------------------------------------------------
// Record read-back: a whole record of sparse values read from a buffer the
// library wrote, as a caller reads one (init, the record's peek, bind, the
// walk), per value read.  The second parts read are released outside the
// timing.
//
// A record of 100,000 values makes and gives back hundreds of thousands of
// small blocks with every read; in the heap that the other rows time, the
// holes they leave between the blocks still held slowed those rows down by
// half and more.  So each record is written, checked and read in a process
// of its own, forked for the purpose, which times each read and hands the
// time to the benchmark.

namespace {

// Standard output goes to /dev/null for the life of the object: the peeks
// print the padding lines of the counted arrays.
class Quiet {
 public:
  Quiet() : null_(open("/dev/null", O_WRONLY)) {
    std::fflush(stdout);
    saved_ = dup(1);
    dup2(null_, 1);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    close(null_);
  }
  Quiet(const Quiet &) = delete;
  Quiet &operator=(const Quiet &) = delete;

 private:
  int null_, saved_ = -1;
};

// Runs work(requests, answers) in a child process, the two pipes' ends its
// own, while talk(requests, answers) runs here with the other ends; then
// fails with what when the child does not end well.
template <class Work, class Talk>
void in_child(const std::string &what, Work work, Talk talk) {
  int to_child[2], to_parent[2];
  if (pipe(to_child) != 0 || pipe(to_parent) != 0) fail("no pipe for " + what);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) fail("no process for " + what);
  if (pid == 0) {
    close(to_child[1]);
    close(to_parent[0]);
    work(to_child[0], to_parent[1]);
    std::fflush(nullptr);
    _exit(0);
  }
  close(to_child[0]);
  close(to_parent[1]);
  talk(to_child[1], to_parent[0]);
  close(to_child[1]);
  close(to_parent[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(what);
}

// A record shape: the record's bytes, its own fields, its peek, and its
// values of type T, which lie from values_at on (behind the record for
// counted arrays), with the bits of each.
template <class T>
struct RecordShape {
  const char *row;
  uint32_t obj_size;
  uint32_t values_at;
  std::size_t values;
  std::function<void(unsigned char *record)> fill;
  uint32_t (*peek)(ctxt *, void *);
  std::function<Set(std::size_t i)> bits;
};

// The value operations a record shape needs, for each type the shapes hold.
#define BITSLAB_RECORD_VALUES(T)                                                                     \
  struct RecordValues_##T {                                                                          \
    using V = T;                                                                                     \
    static void init(T *v) { T##_init(v); }                                                          \
    static void add(T *v, uint32_t x) { T##_set_bit(v, static_cast<int>(x)); }                      \
    static Set bits(T *v) {                                                                          \
      Set s;                                                                                         \
      for (int b = T##_first_bit(v); b != -1; b = T##_next_bit(v, b)) s.push_back(static_cast<uint32_t>(b)); \
      return s;                                                                                      \
    }                                                                                                \
    static void release(T *v) { T##_delete_second_part(v); }                                         \
  };
BITSLAB_RECORD_VALUES(sparse1024)
BITSLAB_RECORD_VALUES(sparse4096t1024)
BITSLAB_RECORD_VALUES(vni_sbmp)
#undef BITSLAB_RECORD_VALUES

template <class A>
typename A::V *values_of(unsigned char *memory, const RecordShape<typename A::V> &s) {
  return reinterpret_cast<typename A::V *>(memory + s.values_at);
}

template <class A>
void release_values(unsigned char *memory, const RecordShape<typename A::V> &s) {
  for (std::size_t i = 0; i < s.values; ++i) A::release(values_of<A>(memory, s) + i);
}

// One read of buf into memory, as a caller drives it.
template <class A>
bool read_record(ctxt *c, unsigned char *memory, const RecordShape<typename A::V> &s, const Image &buf) {
  ctxt_deserialize_init(c, memory, s.obj_size, buf.data());
  s.peek(c, memory);
  ctxt_deserialize_bind(c);
  return ctxt_deserialize(c) != nullptr;
}

// The record written: its buffer, and the bytes of its memory with its
// arrays.
template <class A>
Image write_record(const RecordShape<typename A::V> &s, std::vector<unsigned char> &written) {
  using T = typename A::V;
  s.fill(written.data());
  for (std::size_t i = 0; i < s.values; ++i) {
    T *v = values_of<A>(written.data(), s) + i;
    A::init(v);
    for (uint32_t x : s.bits(i)) A::add(v, x);
  }
  auto c = std::make_unique<ctxt>();
  ctxt_serialize_init(c.get(), written.data(), s.obj_size);
  Image buf(s.peek(c.get(), written.data()), 0);
  ctxt_serialize_bind(c.get(), buf.data());
  if (ctxt_serialize(c.get()) == nullptr) fail(std::string("bitslab cannot write the record of ") + s.row);
  release_values<A>(written.data(), s);
  return buf;
}

// Whether a read of the record gives back its fields and values.
template <class A>
bool reads_back(const RecordShape<typename A::V> &s, const std::vector<unsigned char> &written, const Image &buf) {
  std::vector<unsigned char> memory(written.size(), 0xEE);
  auto c = std::make_unique<ctxt>();
  bool same = read_record<A>(c.get(), memory.data(), s, buf) &&
              std::memcmp(memory.data(), written.data(), s.values_at) == 0;
  for (std::size_t i = 0; same && i < s.values; ++i) same = A::bits(values_of<A>(memory.data(), s) + i) == s.bits(i);
  release_values<A>(memory.data(), s);
  return same;
}

// Serves reads of the record, one for each byte on `requests`, answering
// on `answers` with the nanoseconds each took.
template <class A>
void serve_reads(const RecordShape<typename A::V> &s, const std::vector<unsigned char> &written, const Image &buf,
                 int requests, int answers) {
  std::vector<unsigned char> memory(written.size(), 0);
  auto c = std::make_unique<ctxt>();
  for (char go; read(requests, &go, 1) == 1;) {
    const auto start = std::chrono::steady_clock::now();
    const bool read = read_record<A>(c.get(), memory.data(), s, buf);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (!read) fail(std::string("bitslab refuses its record of ") + s.row);
    release_values<A>(memory.data(), s);
    if (write(answers, &ns, sizeof ns) != sizeof ns) fail("the benchmark stopped listening");
  }
}

// Checks the record before anything is timed, and times its reads; both in
// a process of their own.
template <class A>
void register_record(const RecordShape<typename A::V> &s) {
  const std::size_t bytes = s.values_at + s.values * sizeof(typename A::V);
  const std::string what = std::string("bitslab reads back another record of ") + s.row;
  in_child(
      what,
      [&](int, int) {
        Quiet q;
        std::vector<unsigned char> written(bytes, 0);
        if (!reads_back<A>(s, written, write_record<A>(s, written))) fail(what);
      },
      [](int, int) {});
  add_bench(s.row, "bitslab", static_cast<double>(s.values), [s, bytes](benchmark::State &st) {
    in_child(
        std::string("the reads of the record of ") + s.row,
        [&](int requests, int answers) {
          Quiet q;
          std::vector<unsigned char> written(bytes, 0);
          const Image buf = write_record<A>(s, written);
          serve_reads<A>(s, written, buf, requests, answers);
        },
        [&](int requests, int answers) {
          for (auto _ : st) {
            double ns = 0;
            if (write(requests, "r", 1) != 1 || read(answers, &ns, sizeof ns) != sizeof ns)
              fail(std::string("the reads of the record of ") + s.row + " stopped");
            st.SetIterationTime(ns / 1e9);
          }
        });
  })->UseManualTime();
}

uint32_t int_sparse1024_peek(ctxt *c, void *record) { return int_sparse1024_zsa_ctxt_peek(c, record); }
uint32_t int_vni_sbmp_peek_tlv32(ctxt *c, void *record) { return int_vni_sbmp_zsa_ctxt_peek_tlv32(c, record, 1); }
uint32_t sparse4096t1024_fixed_peek_tlv16(ctxt *c, void *record) {
  return sparse4096t1024_vec_ctxt_peek_tlv16(c, static_cast<sparse4096t1024 *>(record), 2000, 1);
}
uint32_t payld_row_peek(ctxt *c, void *record) { return payld_vec_ctxt_peek(c, static_cast<payld *>(record), 300); }

// The int count of a record holding nothing else.
std::function<void(unsigned char *)> count_of(std::size_t n) {
  return [n](unsigned char *record) {
    const int32_t count = static_cast<int32_t>(n);
    std::memcpy(record, &count, 4);
  };
}

}  // namespace

void register_bitslab_records() {
  register_record<RecordValues_sparse1024>({"int-counted sparse1024 x100000, a part each", 4, 4, 100000, count_of(100000),
                                            int_sparse1024_peek, [](std::size_t i) { return Set{uint32_t(i % 1024)}; }});
  register_record<RecordValues_sparse4096t1024>(
      {"fixed array of 2000 sparse4096t1024, tlv16", 2000 * sizeof(sparse4096t1024), 0, 2000,
       [](unsigned char *) {}, sparse4096t1024_fixed_peek_tlv16,
       [](std::size_t i) { return Set{uint32_t(i % 1024), uint32_t(1024 + i * 7 % 3072)}; }});
  register_record<RecordValues_vni_sbmp>(
      {"int-counted vni_sbmp x256, tlv32", 4, 4, 256, count_of(256), int_vni_sbmp_peek_tlv32, [](std::size_t i) {
         const uint32_t x = static_cast<uint32_t>(i);
         return Set{x, 8192 + 1000 * x, (1u << 23) + 37 * x, (1u << 24) - 1 - x};
       }});
  // Each payld: an abc and two counted arrays of two values and one; every
  // third value is plain.
  register_record<RecordValues_sparse1024>(
      {"300 payld records, 900 sparse1024", 300 * sizeof(payld), 300 * sizeof(payld), 900,
       [](unsigned char *record) {
         for (int i = 0; i < 300; ++i) {
           const payld p{{i, static_cast<int16_t>(3 * i), static_cast<char>(i), static_cast<char>(i + 1)}, 2, 1};
           std::memcpy(record + i * sizeof(payld), &p, sizeof p);
         }
       },
       payld_row_peek,
       [](std::size_t i) { return i % 3 == 1 ? Set{} : Set{uint32_t(i * 13 % 1024)}; }});
  register_record<RecordValues_sparse1024>({"int-counted sparse1024 x100000, plain", 4, 4, 100000, count_of(100000),
                                            int_sparse1024_peek, [](std::size_t) { return Set{}; }});
}

}  // namespace bench

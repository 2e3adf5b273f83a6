// bitslab, through its exported C API as a program calls it.
#include <bitslab/bitslab.h>
#include <fcntl.h>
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
// small blocks with every read: in the heap that the other rows time, the
// holes they leave between the blocks still held slowed those rows down by
// half and more, and those of one record the reads of another.  So each
// record lives in a process of its own, forked before anything else is
// built (so that the run's own memory is not copied for it page by page),
// which writes and checks it and then times each read the benchmark asks
// of it.

namespace {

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

// A record written: its buffer, the memory it was written from and the
// memory it is read into.
template <class A>
class WrittenRecord {
 public:
  using T = typename A::V;

  explicit WrittenRecord(const RecordShape<T> &s)
      : s_(s), written_(s.values_at + s.values * sizeof(T), 0), memory_(written_.size(), 0xEE) {
    s_.fill(written_.data());
    for (std::size_t i = 0; i < s_.values; ++i) {
      A::init(value(written_, i));
      for (uint32_t x : s_.bits(i)) A::add(value(written_, i), x);
    }
    ctxt_serialize_init(c_.get(), written_.data(), s_.obj_size);
    buf_.assign(s_.peek(c_.get(), written_.data()), 0);
    ctxt_serialize_bind(c_.get(), buf_.data());
    if (ctxt_serialize(c_.get()) == nullptr) fail(std::string("bitslab cannot write the record of ") + s_.row);
    release(written_);
  }

  // Whether a read gives back the record's fields and values.
  bool reads_back() {
    bool same = read() && std::memcmp(memory_.data(), written_.data(), s_.values_at) == 0;
    for (std::size_t i = 0; same && i < s_.values; ++i) same = A::bits(value(memory_, i)) == s_.bits(i);
    release(memory_);
    return same;
  }

  // The nanoseconds a read takes; what it read is then released.
  double timed_read() {
    const auto start = std::chrono::steady_clock::now();
    const bool done = read();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (!done) fail(std::string("bitslab refuses its record of ") + s_.row);
    release(memory_);
    return ns;
  }

 private:
  T *value(std::vector<unsigned char> &m, std::size_t i) { return reinterpret_cast<T *>(m.data() + s_.values_at) + i; }
  void release(std::vector<unsigned char> &m) {
    for (std::size_t i = 0; i < s_.values; ++i) A::release(value(m, i));
  }
  bool read() {
    ctxt_deserialize_init(c_.get(), memory_.data(), s_.obj_size, buf_.data());
    s_.peek(c_.get(), memory_.data());
    ctxt_deserialize_bind(c_.get());
    return ctxt_deserialize(c_.get()) != nullptr;
  }

  RecordShape<T> s_;
  std::vector<unsigned char> written_, memory_;
  std::unique_ptr<ctxt> c_{new ctxt};
  Image buf_;
};

// A row: its label, the values a read reads, and what its record process
// makes of it: the record written and checked (false when it does not read
// back), then its timed reads.
struct RecordRow {
  const char *row;
  std::size_t values;
  std::function<std::function<double()>(bool *reads_back)> prepare;
};

template <class A>
RecordRow row_of(const RecordShape<typename A::V> &s) {
  return {s.row, s.values, [s](bool *reads_back) {
            auto r = std::make_shared<WrittenRecord<A>>(s);
            *reads_back = r->reads_back();
            return std::function<double()>([r] { return r->timed_read(); });
          }};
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

const std::vector<RecordRow> &record_rows() {
  static const std::vector<RecordRow> rows = {
      row_of<RecordValues_sparse1024>({"int-counted sparse1024 x100000, a part each", 4, 4, 100000, count_of(100000),
                                       int_sparse1024_peek, [](std::size_t i) { return Set{uint32_t(i % 1024)}; }}),
      row_of<RecordValues_sparse4096t1024>(
          {"fixed array of 2000 sparse4096t1024, tlv16", 2000 * sizeof(sparse4096t1024), 0, 2000,
           [](unsigned char *) {}, sparse4096t1024_fixed_peek_tlv16,
           [](std::size_t i) { return Set{uint32_t(i % 1024), uint32_t(1024 + i * 7 % 3072)}; }}),
      row_of<RecordValues_vni_sbmp>(
          {"int-counted vni_sbmp x256, tlv32", 4, 4, 256, count_of(256), int_vni_sbmp_peek_tlv32, [](std::size_t i) {
             const uint32_t x = static_cast<uint32_t>(i);
             return Set{x, 8192 + 1000 * x, (1u << 23) + 37 * x, (1u << 24) - 1 - x};
           }}),
      // Each payld: an abc and two counted arrays of two values and one;
      // every third value is plain.
      row_of<RecordValues_sparse1024>(
          {"300 payld records, 900 sparse1024", 300 * sizeof(payld), 300 * sizeof(payld), 900,
           [](unsigned char *record) {
             for (int i = 0; i < 300; ++i) {
               const payld p{{i, static_cast<int16_t>(3 * i), static_cast<char>(i), static_cast<char>(i + 1)}, 2, 1};
               std::memcpy(record + i * sizeof(payld), &p, sizeof p);
             }
           },
           payld_row_peek, [](std::size_t i) { return i % 3 == 1 ? Set{} : Set{uint32_t(i * 13 % 1024)}; }}),
      row_of<RecordValues_sparse1024>({"int-counted sparse1024 x100000, plain", 4, 4, 100000, count_of(100000),
                                       int_sparse1024_peek, [](std::size_t) { return Set{}; }}),
  };
  return rows;
}

// A record process: its row's record written and checked, then one timed
// read of it for each byte asked.  The benchmark holds its pipes' other
// ends.
struct RecordProcess {
  int ask = -1, answers = -1;
};
std::vector<RecordProcess> record_processes;

// Writes and checks the record, answering with one byte (1: it reads back),
// then times one read for each byte asked, answering with the nanoseconds;
// ends when the benchmark closes its pipe.  Its peeks print to /dev/null.
[[noreturn]] void serve_reads(const RecordRow &r, int asked, int answers) {
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  bool reads_back = false;
  const std::function<double()> timed_read = r.prepare(&reads_back);
  const char verdict = reads_back ? 1 : 0;
  if (write(answers, &verdict, 1) != 1) _exit(1);
  for (char go; read(asked, &go, 1) == 1;) {
    const double ns = timed_read();
    if (write(answers, &ns, sizeof ns) != sizeof ns) _exit(1);
  }
  _exit(0);
}

// The process's next answer; the run ends when there is none.
template <class Answer>
Answer answer_of(const RecordProcess &p, const char *row) {
  Answer a{};
  if (read(p.answers, &a, sizeof a) != sizeof a) fail(std::string("the process reading the record of ") + row + " ended");
  return a;
}

}  // namespace

void start_bitslab_records() {
  for (const RecordRow &r : record_rows()) {
    int asks[2], answers[2];
    if (pipe(asks) != 0 || pipe(answers) != 0) fail("no pipe for a record process");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) fail("no record process");
    if (pid == 0) {
      close(asks[1]);
      close(answers[0]);
      // The processes before it keep reading until the benchmark alone
      // holds their pipes' ends.
      for (const RecordProcess &before : record_processes) {
        close(before.ask);
        close(before.answers);
      }
      serve_reads(r, asks[0], answers[1]);
    }
    close(asks[0]);
    close(answers[1]);
    record_processes.push_back({asks[1], answers[0]});
  }
}

void register_bitslab_records() {
  const std::vector<RecordRow> &rows = record_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RecordProcess p = record_processes.at(i);
    const char *row = rows[i].row;
    if (answer_of<char>(p, row) != 1) fail(std::string("bitslab reads back another record of ") + row);
    add_bench(row, "bitslab", static_cast<double>(rows[i].values), [p, row](benchmark::State &st) {
      for (auto _ : st) {
        if (write(p.ask, "r", 1) != 1) fail(std::string("the process reading the record of ") + row + " ended");
        st.SetIterationTime(answer_of<double>(p, row) / 1e9);
      }
    })->UseManualTime();
  }
}

}  // namespace bench

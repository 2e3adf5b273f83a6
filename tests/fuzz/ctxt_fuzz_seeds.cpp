// Writes the fuzzer's starting corpus into the directory given as the
// argument, each file the byte that picks the record and then a sound
// buffer made by the library's own writer, in each of the three encodings:
// of the integer record of ctxt_fuzz_record.hpp for a table of counts
// (empty arrays, odd sizes, a negative count, arrays whose data is not a
// multiple of 8 bytes), and of the record of sparse values of
// ctxt_fuzz_sparse_record.hpp for a table of bits (none, first parts only,
// sub-bitmaps beyond them, across second-level tables, the last bits), and
// of payld for a table of counts.  Each buffer must pass
// ctxt_verify_buffer; but for two of payld, which the check must refuse: one
// whose values share one push-area part, one whose second count is refused
// while its first array's image leads far outside.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ctxt_fuzz_payld.hpp"
#include "ctxt_fuzz_record.hpp"
#include "ctxt_fuzz_sparse_record.hpp"

using namespace fuzz;

namespace {

struct Counts {
  uint16_t words;
  uint8_t bytes;
  int32_t shorts;
};
constexpr Counts count_table[] = {
    {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, 5, 7}, {2, 255, -4}, {17, 9, 40}, {100, 3, 301},
};

ctxt context;

// A word of a buffer, big-endian, as the writers store it.
void put_be32(unsigned char *at, uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

// A record with the given counts and its arrays right behind it, every byte
// set from pattern so that no two files share their values.
unsigned char *make_record(const Counts &n, unsigned pattern) {
  const std::size_t data = std::size_t{n.words} * 4 + n.bytes + (n.shorts > 0 ? std::size_t(n.shorts) * 2 : 0);
  auto *mem = static_cast<unsigned char *>(std::malloc(record_size + data));
  if (mem == nullptr) return nullptr;
  for (std::size_t i = 0; i < record_size + data; ++i) mem[i] = static_cast<unsigned char>(pattern * 131 + i * 7);
  std::memcpy(at(mem, offsetof(Record, n_words)), &n.words, 2);
  std::memcpy(at(mem, offsetof(Record, n_bytes)), &n.bytes, 1);
  std::memcpy(at(mem, offsetof(Record, n_shorts)), &n.shorts, 4);
  return mem;
}

// The file: the byte that picks the record, then the buffer.
bool write_file(const std::string &path, unsigned char record, const unsigned char *buf, uint32_t size) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fputc(record, f) == record && std::fwrite(buf, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Writes a seed whose check gave `verdict`, which must be `expected`
// (CTXT_VERIFY_OK for a buffer the library wrote); false, said on standard
// error, when it is not or the file cannot be written.
bool write_seed(const std::string &path, unsigned char record, const unsigned char *buf, uint32_t size, int verdict,
                int expected = CTXT_VERIFY_OK) {
  if (verdict != expected) {
    std::fprintf(stderr, "%s: the check gives reason %d, not %d\n", path.c_str(), verdict, expected);
    return false;
  }
  if (write_file(path, record, buf, size)) return true;
  std::fprintf(stderr, "%s: cannot write\n", path.c_str());
  return false;
}

// The bits of the sparse record's three values.
struct Bits {
  const char *name;
  std::vector<int> small, large, dense;
};
const Bits bits_table[] = {
    {"empty", {}, {}, {}},
    {"first-parts", {0, 511}, {5, 32767}, {0, 2047}},
    {"small-beyond", {3, 512, 1023}, {}, {100}},
    {"large-beyond", {}, {32768, 33279, 40000}, {}},
    {"tables", {700}, {1, 32768 + 4096, 300000, 1048575}, {1024}},
    {"all-last", {1023}, {1048575}, {2047}},
};

// A record of sparse values holding the given bits, its integers set from
// pattern; its second parts released by release_values.
std::vector<unsigned char> make_sparse_record(const Bits &b, unsigned pattern) {
  std::vector<unsigned char> mem(sparse_record_size, 0);
  const uint16_t id = static_cast<uint16_t>(pattern * 4099);
  const int32_t level = -static_cast<int32_t>(pattern * 77);
  std::memcpy(member(mem.data(), offsetof(SparseRecord, id)), &id, 2);
  std::memcpy(member(mem.data(), offsetof(SparseRecord, level)), &level, 4);
  *member(mem.data(), offsetof(SparseRecord, flag)) = static_cast<unsigned char>(pattern);
  // Each value prepared as init prepares it, without registering it: the
  // sentinel, then a clear first part.
  for (auto [at, sentinel] : {std::pair<std::size_t, uint32_t>{offsetof(SparseRecord, small), 64},
                              {offsetof(SparseRecord, large), 4096},
                              {offsetof(SparseRecord, dense), 256}})
    std::memcpy(member(mem.data(), at), &sentinel, 4);
  for (int i : b.small) sparse1024t512_set_bit(small_of(mem.data()), i);
  for (int i : b.large) sparse1048576t32768_set_bit(large_of(mem.data()), i);
  for (int i : b.dense) sparse2048t2048_set_bit(dense_of(mem.data()), i);
  return mem;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  // The writer's peeks print diagnostic lines.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  unsigned pattern = 0;
  for (const Encoding &e : encodings)
    for (const Counts &n : count_table) {
      unsigned char *mem = make_record(n, ++pattern);
      uint32_t size = 0;
      unsigned char *buf = mem != nullptr ? serialize(&context, mem, e.peek, &size) : nullptr;
      if (buf == nullptr) return 1;
      const std::string name = std::string(argv[1]) + "/" + e.name + "-" + std::to_string(n.words) + "-" +
                               std::to_string(n.bytes) + "-" + std::to_string(n.shorts);
      if (!write_seed(name, 0, buf, size, ctxt_verify_buffer(record_size, buf, size, e.peek))) return 1;
      std::free(buf);
      std::free(mem);
    }
  for (const SparseEncoding &e : sparse_encodings)
    for (const Bits &b : bits_table) {
      std::vector<unsigned char> mem = make_sparse_record(b, ++pattern);
      uint32_t size = 0;
      unsigned char *buf = serialize(&context, mem.data(), e.peek, &size, sparse_record_size);
      if (buf == nullptr) return 1;
      const std::string name = std::string(argv[1]) + "/sparse-" + e.name + "-" + b.name;
      if (!write_seed(name, 1, buf, size, ctxt_verify_buffer(sparse_record_size, buf, size, e.peek))) return 1;
      std::free(buf);
      release_values(mem.data());
    }
  // payld with its two arrays: empty, odd and even counts, values with and
  // without bits beyond their first sub-bitmap.
  struct PayldCounts {
    int32_t first, second;
  };
  constexpr PayldCounts payld_counts[] = {{0, 0}, {1, 0}, {2, 1}, {3, 4}};
  for (const PayldEncoding &e : payld_encodings)
    for (const PayldCounts &n : payld_counts) {
      const int32_t values = n.first + n.second;
      auto *p = static_cast<payld *>(std::calloc(1, sizeof(payld) + 4u * static_cast<uint32_t>(values)));
      if (p == nullptr) return 1;
      p->abc_field = abc{static_cast<int32_t>(++pattern), 7, 'a', 'b'};
      p->bmp_count1 = n.first;
      p->bmp_count2 = n.second;
      // Zero bytes are a sparse1024 value without bits; the values are not
      // registered, as they lie inside the record's block.
      for (int32_t i = 0; i < values; ++i) {
        sparse1024_set_bit(payld_value(p, i), (37 * i) % 1024);
        if (i % 2 == 1) sparse1024_set_bit(payld_value(p, i), 1000 - i);
      }
      if (e.serialize(&context, p) == nullptr) return 1;
      unsigned char *buf = context.buf;
      const auto size = static_cast<uint32_t>(context.push_cursor - buf);
      const std::string name =
          std::string(argv[1]) + "/payld-" + e.name + "-" + std::to_string(n.first) + "-" + std::to_string(n.second);
      if (!write_seed(name, 2, buf, size, ctxt_verify_buffer(sizeof(payld), buf, size, e.peek))) return 1;
      std::free(buf);
      release_payld_values(p);
      std::free(p);
    }
  // And one buffer no writer produces: 300 values whose words all lead to
  // the first value's part, the others' parts cut away.  Read as if sound,
  // it would ask for some 20 times its length; the check refuses it, and a
  // mutation that slips past the refusal meets the allocation oracle.
  constexpr int32_t shared = 300;
  for (const PayldEncoding &e : payld_encodings) {
    auto *p = static_cast<payld *>(std::calloc(1, sizeof(payld) + 4u * shared));
    if (p == nullptr) return 1;
    p->bmp_count1 = shared;
    for (int32_t i = 0; i < shared; ++i) sparse1024_set_bit(payld_value(p, i), 600);
    if (e.serialize(&context, p) == nullptr) return 1;
    unsigned char *buf = context.buf;
    unsigned char *images = sparse1024_zsa_ctxt_deserialize_get_first_elem(&context, &p->bmp_count1);
    const uint32_t first_part = static_cast<uint32_t>(images - buf) + (uint32_t{images[0]} << 24 | images[1] << 16 |
                                                                        images[2] << 8 | images[3]);
    for (int32_t i = 1; i < shared; ++i) {
      const uint32_t word = first_part - static_cast<uint32_t>(images + 4 * i - buf);
      put_be32(images + 4 * i, word);
    }
    const uint32_t size = first_part + 16 + 8 + 64;
    const std::string name = std::string(argv[1]) + "/payld-" + e.name + "-shared";
    if (!write_seed(name, 2, buf, size, ctxt_verify_buffer(sizeof(payld), buf, size, e.peek),
                    CTXT_VERIFY_IMAGE_REFUSED))
      return 1;
    std::free(buf);
    release_payld_values(p);
    std::free(p);
  }
  // And one whose second count the peek refuses (0x7FFFFFF0 values), its
  // first array's first word leading 2 GB away: a caller that binds and
  // walks all the same must be refused with nothing read.
  for (const PayldEncoding &e : payld_encodings) {
    auto *p = static_cast<payld *>(std::calloc(1, sizeof(payld) + 4u * 3));
    if (p == nullptr) return 1;
    p->bmp_count1 = 2;
    p->bmp_count2 = 1;
    for (int32_t i = 0; i < 3; ++i) sparse1024_set_bit(payld_value(p, i), 600 + i);
    if (e.serialize(&context, p) == nullptr) return 1;
    unsigned char *buf = context.buf;
    const auto size = static_cast<uint32_t>(context.push_cursor - buf);
    put_be32(sparse1024_zsa_ctxt_deserialize_get_first_elem(&context, &p->bmp_count1), 0x7FFFFF00);
    put_be32(buf + ctxt_get_elem_offset(&context, &p->bmp_count2) + ctxt_get_elem_tlv_size(&context, &p->bmp_count2),
             0x7FFFFFF0);
    const std::string name = std::string(argv[1]) + "/payld-" + e.name + "-refused-walked";
    if (!write_seed(name, 2, buf, size, ctxt_verify_buffer(sizeof(payld), buf, size, e.peek),
                    CTXT_VERIFY_COUNT_REFUSED))
      return 1;
    std::free(buf);
    release_payld_values(p);
    std::free(p);
  }
  return 0;
}

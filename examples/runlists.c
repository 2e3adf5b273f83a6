/* Builds a few bitmaps and prints each as its run list; then writes a small
 * record into a flat buffer and reads it back, sends a two-part sparse value
 * through a context as its byte image and reads it back, and does the same
 * with a record that holds counted arrays of sparse values. */
#include <bitslab/bitslab.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The tlv16 peek of abc in the form the buffer check takes; each member
 * carries its own tag, so the record's tag is not used. */
static uint32_t abc_record_peek_tlv16(ctxt *c, void *obj) { return abc_ctxt_peek_tlv16(c, obj, 0); }

/* A record whose only member is a sparse1024t512 value, in the same form. */
static uint32_t sparse_record_peek(ctxt *c, void *obj) { return sparse1024t512_ctxt_peek(c, obj); }

/* The payld record in the same form. */
static uint32_t payld_record_peek_tlv32(ctxt *c, void *obj) { return payld_ctxt_peek_tlv32(c, obj, 0); }

/* A payld and the memory behind it for its arrays' values. */
struct payld_with_values {
  payld rec;
  sparse1024 values[3];
};

static void show(const char *what, const bitset *bs) {
  char text[256];
  bitset_sprintf(text, bs);
  printf("%-28s %s\n", what, text);
}

int main(void) {
  bitset *a = bitset_create(128);
  bitset *b = bitset_create(128);
  bmp_range run = {1, 0};
  if (a == NULL || b == NULL) return 1;

  bitset_set_range(a, 0, 3);
  bitset_set_bit(a, 5);
  bitset_set_range(a, 7, 2);
  show("a", a);

  bitset_set_range(b, 2, 10);
  bitset_set_bit(b, 100);
  show("b", b);

  bitset_union(a, b);
  show("a | b", a);

  bitset_revert_range(a, 60, 8);
  show("a with 60-67 inverted", a);

  printf("%-28s", "runs of a, hexadecimal");
  printf(" ");
  bitset_hex_printf(a);
  printf("\n");

  printf("%-28s", "runs of a, one by one");
  while (bitset_next_range(a, &run) == 0) printf(" [%d..%d]", (int)run.start, (int)run.end);
  printf("\n");

  free(a);
  free(b);

  /* A fixed-size type lives in the caller's own storage. */
  {
    bmp1024 x, y;
    char text[256];
    bmp1024_init(&x);
    bmp1024_init(&y);
    bmp1024_set_range(&x, 500, 20);
    bmp1024_set_bit(&x, 1023);
    bmp1024_set_range(&y, 510, 100);
    bmp1024_intersection(&y, &x);
    bmp1024_sprintf(text, &x);
    printf("%-28s %s\n", "bmp1024 x", text);
    bmp1024_sprintf(text, &y);
    printf("%-28s %s (%d bits)\n", "bmp1024 y & x", text, bmp1024_bitcount(&y));
  }

  /* A generic sparse bitmap of 65536 bits: one index level of 128 sub-bitmaps,
   * of which only those holding set bits are allocated. */
  {
    sbmp *s = calloc(1, sizeof *s);
    void **top = calloc(128, sizeof *top);
    char text[256];
    if (s == NULL || top == NULL) return 1;
    s->size = -65536;
    s->levels = 1;
    s->l1_bits = 7;
    s->table = top;
    sbmp_set_bit(s, 5);
    sbmp_set_range(s, 1000, 30);
    sbmp_set_bit(s, 65535);
    sbmp_sprintf(text, s);
    printf("%-28s %s (%d bits in %d sub-bitmaps)\n", "sbmp", text, sbmp_bitcount(s), sbmp_count_non_empty_subbmp(s));
    sbmp_delete(s); /* frees the sub-bitmaps and the header; the top table is ours */
    free(top);
  }

  /* A two-part sparse type: the first 512 bits live in the value, the rest
   * in a second part made when a bit beyond them is first set. */
  {
    sparse1024t512 *v = sparse1024t512_new();
    sparse1024t512 *w = sparse1024t512_new();
    char text[256];
    int bit;
    if (v == NULL || w == NULL) return 1;
    sparse1024t512_set_bit(v, 3);
    sparse1024t512_set_bit(v, 700);
    sparse1024t512_set_bit(v, 701);
    printf("%-28s", "sparse1024t512 v, bit by bit");
    for (bit = sparse1024t512_first_bit(v); bit != -1; bit = sparse1024t512_next_bit(v, bit)) printf(" %d", bit);
    printf("\n");
    sparse1024t512_sprintf(text, v);
    printf("%-28s %s\n", "sparse1024t512 v", text);

    sparse1024t512_set_range(w, 500, 20);
    sparse1024t512_set_bit(w, 1023);
    sparse1024t512_union(v, w);
    sparse1024t512_sprintf(text, v);
    printf("%-28s %s (%d bits)\n", "v | w", text, sparse1024t512_bitcount(v));
    sparse1024t512_delete(v);
    sparse1024t512_delete(w);
  }

  /* A record laid out big-endian, each member behind a 16-bit type and
   * length, checked as a buffer from a peer would be, and read back into a
   * fresh record.  The context lives in the caller's storage; the buffer is
   * the caller's to free. */
  {
    static ctxt c; /* large: the element table is part of it */
    abc rec = {-123456, 4660, 'x', 'y'};
    abc back = {0, 0, 0, 0};
    unsigned char *buf;
    uint32_t size, i;
    int reason;
    if (abc_ctxt_serialize_tlv16(&c, &rec) == NULL) return 1;
    buf = c.buf;
    size = (uint32_t)(c.push_cursor - buf); /* the walk leaves push_cursor at the buffer's end */
    printf("%-28s", "abc, tlv16");
    for (i = 0; i < size; ++i) printf(" %02x", buf[i]);
    printf("\n");
    reason = ctxt_verify_buffer(sizeof rec, buf, size, abc_record_peek_tlv16);
    printf("%-28s %d\n", "ctxt_verify_buffer", reason);
    if (reason != CTXT_VERIFY_OK || abc_ctxt_deserialize_tlv16(&c, &back, buf) == NULL) return 1;
    printf("%-28s int_field=%d short_field=%d char_field1=%c char_field2=%c\n", "abc read back", (int)back.int_field,
           (int)back.short_field, back.char_field1, back.char_field2);
    free(buf);
  }

  /* A two-part value as a byte image: the first part travels in place,
   * the bits beyond it as one header, a table and the non-empty 64-byte
   * sub-bitmaps pushed behind it.  The receiver checks the buffer and reads
   * the value into its own storage, which gets a second part of its own. */
  {
    static ctxt c;
    sparse1024t512 v, back;
    unsigned char *buf;
    uint32_t size, i;
    char text[256];
    int reason;
    sparse1024t512_init(&v);
    sparse1024t512_set_bit(&v, 100);
    sparse1024t512_set_bit(&v, 700);
    ctxt_serialize_init(&c, &v, sizeof v);
    size = sparse1024t512_ctxt_peek(&c, &v);
    buf = calloc(1, size);
    if (buf == NULL) return 1;
    ctxt_serialize_bind(&c, buf);
    ctxt_serialize(&c);
    printf("%-28s %u bytes:", "sparse1024t512 image", (unsigned)size);
    for (i = 0; i < size; ++i)
      if (buf[i] != 0) printf(" [%u]=%02x", (unsigned)i, buf[i]);
    printf("\n");
    reason = ctxt_verify_buffer(sizeof back, buf, size, sparse_record_peek);
    printf("%-28s %d\n", "ctxt_verify_buffer", reason);
    if (reason != CTXT_VERIFY_OK || sparse1024t512_deserialize_to(buf, &back) == NULL) return 1;
    sparse1024t512_sprintf(text, &back);
    printf("%-28s %s (equal: %d)\n", "read back", text, sparse1024t512_equal(&back, &v));
    sparse1024t512_delete_second_part(&back);
    sparse1024t512_finalize(&v);
    free(buf);
  }

  /* payld: an abc and two counted arrays of sparse1024 values, which lie
   * behind the record in memory.  The peeks print the arrays' padding
   * lines.  Deleting a payld leaves the values' second parts to the
   * caller. */
  {
    static ctxt c;
    struct payld_with_values out, *in;
    unsigned char *buf;
    uint32_t size, need;
    char text[256];
    int i, reason;
    memset(&out, 0, sizeof out);
    out.rec.abc_field.int_field = 9;
    out.rec.bmp_count1 = 2;
    out.rec.bmp_count2 = 1;
    for (i = 0; i < 3; ++i) sparse1024_init(&out.values[i]);
    sparse1024_set_bit(&out.values[0], 5);
    sparse1024_set_range(&out.values[2], 990, 20);
    if (payld_ctxt_serialize_tlv32(&c, &out.rec) == NULL) return 1;
    buf = c.buf;
    size = (uint32_t)(c.push_cursor - buf);
    printf("%-28s %u bytes\n", "payld, tlv32", (unsigned)size);
    reason = ctxt_verify_buffer(sizeof(payld), buf, size, payld_record_peek_tlv32);
    need = payld_ctxt_get_deserialized_size_tlv32(buf);
    printf("%-28s %d, %u bytes to read it into\n", "ctxt_verify_buffer", reason, (unsigned)need);
    in = calloc(1, need);
    if (reason != CTXT_VERIFY_OK || in == NULL || payld_ctxt_deserialize_tlv32(&c, &in->rec, buf) == NULL) return 1;
    printf("%-28s counts %d and %d\n", "payld read back", (int)in->rec.bmp_count1, (int)in->rec.bmp_count2);
    for (i = 0; i < 3; ++i) {
      sparse1024_sprintf(text, &in->values[i]);
      printf("%-28s value %d: %s\n", "", i, text[0] != '\0' ? text : "(no bit)");
      sparse1024_delete_second_part(&in->values[i]);
      sparse1024_finalize(&out.values[i]);
    }
    payld_delete(&in->rec);
    free(buf);
  }
  return 0;
}

/* The serialization context's C types have the sizes their declarations
 * give, and a C program drives the sample record abc into a buffer, checks
 * it, and reads it back. */
#include <bitslab/ctxt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"

/* 98 kB on i386, 144 kB on x86-64: not on the stack. */
static ctxt context;

static uint32_t abc_peek(ctxt *c, void *obj) { return abc_ctxt_peek_tlv16(c, (abc *)obj, 0); }

int main(void) {
  int failures = 0;
  static const unsigned char want[24] = {0, 0, 0, 4, 0, 0, 0, 9, 0, 1, 0, 2, 0, 2, 0, 2, 0, 1, 3, 0, 3, 0, 1, 4};
  abc in = {9, 2, 3, 4}, out = {0, 0, 0, 0};
  unsigned char *buf;

  if (sizeof(void *) == 4) {
    /* Twelve 4-byte words; eleven header words and the table. */
    SIZE_IS(ctxt_elem, 48);
    SIZE_IS(ctxt, 44 + 2048 * 48);
  } else {
    /* Five pointers and seven 32-bit words, two of them beside pointers
     * with 4 bytes of alignment each: 40 + 8 + 20, rounded up to 72; the
     * header likewise 80. */
    SIZE_IS(ctxt_elem, 72);
    SIZE_IS(ctxt, 80 + 2048 * 72);
  }
  SIZE_IS(abc, 8);
  SIZE_IS(payld, 16);

  if (abc_ctxt_serialize_tlv16(&context, &in) != &context || context.buf == NULL) {
    printf("abc_ctxt_serialize_tlv16 gave no buffer\n");
    return 1;
  }
  buf = context.buf;
  if (context.push_cursor - buf != 24 || memcmp(buf, want, sizeof want) != 0) {
    printf("the tlv16 buffer of abc\n");
    failures++;
  }
  if (abc_ctxt_get_deserialized_size_tlv16(buf) != 8) {
    printf("abc_ctxt_get_deserialized_size_tlv16\n");
    failures++;
  }
  if (ctxt_verify_buffer(sizeof(abc), buf, 24, abc_peek) != CTXT_VERIFY_OK ||
      ctxt_verify_buffer(sizeof(abc), buf, 23, abc_peek) != CTXT_VERIFY_READ_PAST_END) {
    printf("ctxt_verify_buffer\n");
    failures++;
  }
  abc_ctxt_deserialize_tlv16(&context, &out, buf);
  if (out.int_field != 9 || out.short_field != 2 || out.char_field1 != 3 || out.char_field2 != 4) {
    printf("abc_ctxt_deserialize_tlv16\n");
    failures++;
  }
  free(buf);
  return failures == 0 ? 0 : 1;
}

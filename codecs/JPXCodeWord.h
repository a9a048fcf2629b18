// The MQ decoder of the JPEG 2000 code-block passes: the decisions of MQDecoder (the same
// result for every input, damaged ones included) on registers laid out for the innermost
// loops. It reads a code-word held in memory and nothing else.
#pragma once
#include <cstdint>

#include "codecs/MQDecoder.h"

namespace jpx_mq {

// The bytes of one code-word for the arithmetic decoder below, and its code and interval
// registers after a renormalisation that needed bytes taken in.
struct CodeWordBytes {
  const uint8_t* p;  // the next byte
  const uint8_t* end;
  uint32_t b;        // the byte taken in last
};
struct CodeRegisters {
  uint64_t c;
  uint32_t a;
  int32_t ct;
};

// Takes bytes into the code register c while they fit below its compared bits, ct being the
// shifts left before the bytes read ahead run out. Past the data every byte reads as 0xFF;
// at a marker (0xFF then a byte above 0x8F) the register is fed 1 bits for good. A byte
// above 0x7F after a 0xFF (only in damaged data) would borrow from the bits above: it waits
// until every earlier bit has been shifted out, as a one-byte register takes it.
inline void takeBytes(uint64_t& c, int32_t& ct, CodeWordBytes& in) {
  // Four plain bytes (none 0xFF, nor the one before them) at once: each would be taken in
  // the same way, eight bits below the one before.
  if (ct <= 16 && in.b != 0xFF && in.end - in.p >= 4) {
    const uint32_t word = uint32_t(in.p[0]) << 24 | uint32_t(in.p[1]) << 16 | uint32_t(in.p[2]) << 8 | in.p[3];
    const uint32_t inverted = ~word;
    if (!((inverted - 0x01010101u) & ~inverted & 0x80808080u)) {
      c += uint64_t(inverted) << (16 - ct);
      ct += 32;
      in.b = in.p[3];
      in.p += 4;
    }
  }
  while (ct <= 32) {
    uint32_t v;
    int w;
    if (in.b == 0xFF) {
      const uint32_t next = in.p < in.end ? *in.p : 0xFF;
      if (next > 0x8F) {
        v = 0;
        w = 8;
      } else {
        if (next > 0x7F && ct != 0) return;
        ++in.p;
        in.b = next;
        v = 0xFE00 - (next << 9);
        w = 7;
      }
    } else {
      in.b = in.p < in.end ? *in.p++ : 0xFF;
      v = 0xFF00 - (in.b << 8);
      w = 8;
    }
    c += uint64_t(v) << (32 - ct);
    ct += w;
  }
}

// A renormalisation by n shifts when fewer than n bits are read ahead (once every few bytes):
// out of line, which keeps the pass loops small.
__attribute__((noinline)) inline CodeRegisters shiftWithBytes(uint64_t c, uint32_t a, int32_t ct, int n,
                                                       CodeWordBytes* in) {
  takeBytes(c, ct, *in);
  while (ct < n) {
    // A waiting byte: shift up to it, then take it in.
    a <<= ct;
    c <<= ct;
    n -= ct;
    ct = 0;
    takeBytes(c, ct, *in);
  }
  return {c << n, a << n, ct - n};
}

// One MQ decision with context cx (the procedure of MQDecoder, with the same results on
// every input). The code register c is 64 bits wide: the decoder's 32-bit register in its
// upper half and up to four bytes read ahead below it, so bytes are taken in a few at a time
// and a renormalisation shifts by the count of leading zeros at once.
__attribute__((always_inline)) inline int decideOn(uint64_t& c, uint32_t& a, int32_t& ct, MQEntry* entries, CodeWordBytes* in, int cx) {
  MQEntry& entry = entries[cx];
  const unsigned e = static_cast<unsigned>(entry);
  const uint32_t qe = MQDecoder::kQe[e >> 1];
  int d = static_cast<int>(e & 1);
  a -= qe;
  if ((c >> 32) < a) {
    if (a & 0x80000000u) return d;
    // MPS exchange.
    if (a < qe) {
      d ^= 1;
      entry = MQDecoder::kAfterLps[e];
    } else {
      entry = MQDecoder::kAfterMps[e];
    }
  } else {
    c -= uint64_t(a) << 32;
    // LPS exchange.
    if (a < qe) {
      entry = MQDecoder::kAfterMps[e];
    } else {
      d ^= 1;
      entry = MQDecoder::kAfterLps[e];
    }
    a = qe;
  }
  const int n = __builtin_clz(a);  // a >= 2^16, so at most 15
  if (__builtin_expect(ct >= n, 1)) {
    a <<= n;
    c <<= n;
    ct -= n;
  } else {
    const CodeRegisters r = shiftWithBytes(c, a, ct, n, in);
    c = r.c;
    a = r.a;
    ct = r.ct;
  }
  return d;
}

// Runs body(decide) over the code-word [p, end) with the block's contexts, where decide(cx)
// is one decision (decideOn) on registers held in locals of the pass loops.
template <typename Body>
__attribute__((always_inline)) inline void withCodeWord(const uint8_t* p, const uint8_t* end, MQEntry* entries, Body body) {
  CodeWordBytes in{p, end, 0};
  in.b = in.p < in.end ? *in.p++ : 0xFF;
  uint64_t c = uint64_t((in.b ^ 0xFF) << 16) << 32;
  uint32_t a = 0x80000000u;
  int32_t ct = 0;
  takeBytes(c, ct, in);
  // INITDEC's seven shifts; at least one byte was taken in.
  c <<= 7;
  ct -= 7;
  auto decide = [&](int cx) { return decideOn(c, a, ct, entries, &in, cx); };
  body(decide);
}

}  // namespace jpx_mq

// The ciphers of the standard security handler: the one a document's strings and streams
// are encrypted with.
#pragma once

enum StreamCipher {
  cipherRC4 = 0,
  cipherAES128 = 1,
};

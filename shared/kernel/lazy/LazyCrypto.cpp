// The libcrypto calls of the plug-ins (digests, AES-128-CBC, random bytes), forwarded to libcrypto
// loaded on the first call (dlopen of its absolute path, VOP_LIBCRYPTO_FILE): loading a plug-in
// then neither maps libcrypto nor binds its four thousand symbols. When libcrypto cannot be loaded
// every call fails as libcrypto reports failures (null objects, 0 for success values).
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <mutex>

#ifndef VOP_LIBCRYPTO_FILE
#error "VOP_LIBCRYPTO_FILE names libcrypto by its absolute path"
#endif
// Stands in for libcrypto at link time: the extern "C" functions carry libcrypto's own names, so
// callers written against the OpenSSL headers bind to them unchanged. Each one asks crypto() for a
// shared table of function pointers and passes its arguments through as they are. The first call
// of any of them fills the table, and the outcome, success or failure, then holds for the rest of
// the process.
static_assert(VOP_LIBCRYPTO_FILE[0] == '/', "libcrypto is opened by an absolute path only");

namespace {

// dlsym returns untyped addresses, so nothing checks these signatures against the library; each
// must match its OpenSSL declaration exactly.
struct Crypto {
  EVP_MD_CTX* (*md_ctx_new)();
  void (*md_ctx_free)(EVP_MD_CTX*);
  EVP_MD* (*md_fetch)(OSSL_LIB_CTX*, const char*, const char*);
  int (*digest_init_ex)(EVP_MD_CTX*, const EVP_MD*, ENGINE*);
  int (*digest_update)(EVP_MD_CTX*, const void*, size_t);
  int (*digest_final_ex)(EVP_MD_CTX*, unsigned char*, unsigned int*);
  int (*digest)(const void*, size_t, unsigned char*, unsigned int*, const EVP_MD*, ENGINE*);
  const EVP_MD* (*sha256)();
  EVP_CIPHER_CTX* (*cipher_ctx_new)();
  void (*cipher_ctx_free)(EVP_CIPHER_CTX*);
  int (*cipher_init_ex)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*, const unsigned char*, int);
  int (*cipher_update)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
  int (*cipher_final_ex)(EVP_CIPHER_CTX*, unsigned char*, int*);
  const EVP_CIPHER* (*aes_128_cbc)();
  int (*rand_bytes)(unsigned char*, int);
};

template <class F>
bool resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// Every entry point, or none.
const Crypto* crypto() {
  static Crypto table{};
  static bool loaded = false;
  static std::once_flag once;
  // Threads that arrive during the first load wait here for it to finish. A failed load returns
  // normally, which also sets the flag, so it is not tried again.
  std::call_once(once, [] {
    // RTLD_LOCAL keeps the library's symbols out of global lookup. Searching through this handle
    // finds libcrypto's functions rather than the wrappers of the same names below, which would
    // call themselves.
    void* library = dlopen(VOP_LIBCRYPTO_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    Crypto t{};
    // The chain stops at the first missing name: without EVP_MD_fetch, loaded stays false and even
    // RAND_bytes fails, though the library may have it.
    loaded = resolve(library, "EVP_MD_CTX_new", t.md_ctx_new) && resolve(library, "EVP_MD_CTX_free", t.md_ctx_free) &&
             resolve(library, "EVP_MD_fetch", t.md_fetch) && resolve(library, "EVP_DigestInit_ex", t.digest_init_ex) &&
             resolve(library, "EVP_DigestUpdate", t.digest_update) &&
             resolve(library, "EVP_DigestFinal_ex", t.digest_final_ex) && resolve(library, "EVP_Digest", t.digest) &&
             resolve(library, "EVP_sha256", t.sha256) && resolve(library, "EVP_CIPHER_CTX_new", t.cipher_ctx_new) &&
             resolve(library, "EVP_CIPHER_CTX_free", t.cipher_ctx_free) &&
             resolve(library, "EVP_CipherInit_ex", t.cipher_init_ex) &&
             resolve(library, "EVP_CipherUpdate", t.cipher_update) &&
             resolve(library, "EVP_CipherFinal_ex", t.cipher_final_ex) &&
             resolve(library, "EVP_aes_128_cbc", t.aes_128_cbc) && resolve(library, "RAND_bytes", t.rand_bytes);
    if (loaded) table = t;  // the library stays loaded for the life of the process
  });
  // Reading loaded without a lock is sound because returning from call_once orders this read after
  // the write.
  return loaded ? &table : nullptr;
}

}  // namespace

extern "C" {

EVP_MD_CTX* EVP_MD_CTX_new() {
  const Crypto* c = crypto();
  return c ? c->md_ctx_new() : nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* context) {
  // Without the library no context can have come from EVP_MD_CTX_new, so there is nothing to
  // release.
  if (const Crypto* c = crypto()) c->md_ctx_free(context);
}

EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* library, const char* algorithm, const char* properties) {
  const Crypto* c = crypto();
  return c ? c->md_fetch(library, algorithm, properties) : nullptr;
}

int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine) {
  const Crypto* c = crypto();
  return c ? c->digest_init_ex(context, type, engine) : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, size_t count) {
  const Crypto* c = crypto();
  return c ? c->digest_update(context, data, count) : 0;
}

int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned int* size) {
  const Crypto* c = crypto();
  // When libcrypto is not loaded, digest and size stay unwritten, so the result must be checked
  // before either is read.
  return c ? c->digest_final_ex(context, digest, size) : 0;
}

int EVP_Digest(const void* data, size_t count, unsigned char* digest, unsigned int* size, const EVP_MD* type,
               ENGINE* engine) {
  const Crypto* c = crypto();
  return c ? c->digest(data, count, digest, size, type, engine) : 0;
}

const EVP_MD* EVP_sha256() {
  const Crypto* c = crypto();
  return c ? c->sha256() : nullptr;
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new() {
  const Crypto* c = crypto();
  return c ? c->cipher_ctx_new() : nullptr;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* context) {
  if (const Crypto* c = crypto()) c->cipher_ctx_free(context);
}

int EVP_CipherInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key,
                      const unsigned char* iv, int encrypt) {
  const Crypto* c = crypto();
  return c ? c->cipher_init_ex(context, cipher, engine, key, iv, encrypt) : 0;
}

int EVP_CipherUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* produced, const unsigned char* in, int length) {
  const Crypto* c = crypto();
  // With default padding, encrypting 20 bytes yields 16 here and 16 more from EVP_CipherFinal_ex,
  // so out needs room beyond length.
  return c ? c->cipher_update(context, out, produced, in, length) : 0;
}

int EVP_CipherFinal_ex(EVP_CIPHER_CTX* context, unsigned char* out, int* produced) {
  const Crypto* c = crypto();
  // When decrypting, 0 can also mean bad padding, not just a library that did not load.
  return c ? c->cipher_final_ex(context, out, produced) : 0;
}

const EVP_CIPHER* EVP_aes_128_cbc() {
  const Crypto* c = crypto();
  return c ? c->aes_128_cbc() : nullptr;
}

int RAND_bytes(unsigned char* bytes, int count) {
  const Crypto* c = crypto();
  // On a failed load the buffer keeps its old contents, so callers must not use it unless the
  // result is 1.
  return c ? c->rand_bytes(bytes, count) : 0;
}

}  // extern "C"

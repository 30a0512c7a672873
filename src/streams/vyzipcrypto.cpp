/*
 * Encrypts and decrypts zip members under the two password schemes of zip files: the old ZipCrypto
 * stream cipher, and WinZip's AES in counter mode with an HMAC. The same primitives serve a
 * random-access reading device, a decipher for buffers that the caller supplies, and a write-only
 * encrypting device. Each is made by a factory function that handles the header (password check,
 * salt, key derivation) and returns null on failure. From then on ZipCrypto's keys advance with
 * every plaintext byte and must meet the data in order, while AES can start at any offset. The AES
 * code is computed over the ciphertext.
 */
#include "vyzipcrypto_p.h"

#include <QCoreApplication>
#include <QtEndian>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <cstring>

using namespace VyZipCrypto;

namespace {

// The messages are zip's; the devices' own QObject::tr would give them
// their class's context.
inline QString zipTr(const char *text)
{
    return QCoreApplication::translate("VyZip", text);
}

// StreamChunk has to stay a multiple of this: AesCounter::apply() rounds up to whole blocks, and
// its buffers hold exactly StreamChunk bytes.
constexpr int AesBlock = 16;
// Key stream is made for this many bytes at a time.
constexpr int StreamChunk = 4096;

// The three keys of ZipCrypto.
struct ZipCryptoKeys
{
    quint32 k0 = 0x12345678;
    quint32 k1 = 0x23456789;
    quint32 k2 = 0x34567890;

    // One table step of CRC-32 without the usual inversion before and after, which is why zlib's
    // crc32() is not called here.
    static quint32 crcStep(quint32 crc, quint8 byte)
    {
        static const z_crc_t *const table = get_crc_table();
        return quint32(table[(crc ^ byte) & 0xff]) ^ (crc >> 8);
    }
    // The order matters: k1 takes the low byte of the new k0, and k2 the high byte of the new k1.
    // The unsigned arithmetic is meant to wrap at 32 bits.
    void update(quint8 plain)
    {
        k0 = crcStep(k0, plain);
        k1 = (k1 + (k0 & 0xff)) * 134775813u + 1;
        k2 = crcStep(k2, quint8(k1 >> 24));
    }
    quint8 streamByte() const
    {
        // The product cannot overflow: at most 65535 * 65534, just below 2^32. With the initial
        // k2, t is 0x7892, the product 0x7892 * 0x7893 = 0x38C9ABD6, and the key stream byte 0xAB.
        const quint32 t = (k2 | 2) & 0xffff;
        return quint8((t * (t ^ 1)) >> 8);
    }
    // The password is mixed in as if it were plaintext already seen, so an empty one leaves the
    // three initial values.
    explicit ZipCryptoKeys(const QByteArray &password)
    {
        for (const char c : password)
            update(quint8(c));
    }
    ZipCryptoKeys() = default;
    // Works in place. The keys are fed the plaintext, so each byte must be decrypted before
    // update() can prepare the key stream for the next.
    void decrypt(char *data, qint64 n)
    {
        for (qint64 i = 0; i < n; ++i) {
            const quint8 plain = quint8(data[i]) ^ streamByte();
            update(plain);
            data[i] = char(plain);
        }
    }
    void encrypt(char *data, qint64 n)
    {
        for (qint64 i = 0; i < n; ++i) {
            const quint8 plain = quint8(data[i]);
            // The key stream byte is taken before update(), mirroring decrypt(); swapping the two
            // would put the reader one step out.
            data[i] = char(plain ^ streamByte());
            update(plain);
        }
    }
    // OPENSSL_cleanse, because the compiler may drop a plain memset of an object that is about to
    // die.
    void wipe() { OPENSSL_cleanse(this, sizeof *this); }
};

// AES in WinZip's counter mode: block i of the data (from 0) is XORed
// with the encryption of the little-endian number i + 1.
class AesCounter
{
public:
    ~AesCounter()
    {
        EVP_CIPHER_CTX_free(m_ctx);
        OPENSSL_cleanse(m_stream, sizeof m_stream);
    }
    // To be called once, before apply(). The key must have 16, 24 or 32 bytes for strength 1, 2 or
    // 3, which is what AesKeys::derive() makes.
    bool init(const unsigned char *key, int strength)
    {
        // ECB, since apply() builds the counter blocks itself: OpenSSL's own CTR mode counts
        // big-endian, WinZip little-endian.
        const EVP_CIPHER *cipher = strength == 1 ? EVP_aes_128_ecb()
            : strength == 2                      ? EVP_aes_192_ecb()
                                                 : EVP_aes_256_ecb();
        m_ctx = EVP_CIPHER_CTX_new();
        return m_ctx && EVP_EncryptInit_ex(m_ctx, cipher, nullptr, key, nullptr) == 1
            && EVP_CIPHER_CTX_set_padding(m_ctx, 0) == 1;
    }
    // XORs @p n bytes that start at @p offset of the data with the key stream.
    bool apply(char *data, qint64 n, qint64 offset)
    {
        while (n > 0) {
            // For offset 20 and n 30: first is 1, skip 4, take 30 and blocks (4 + 30 + 15) / 16 =
            // 3, so the numbers 2, 3 and 4 are encrypted and the first 4 bytes of the result are
            // passed over.
            const qint64 first = offset / AesBlock;
            const int skip = int(offset % AesBlock);
            // Leaving room for skip keeps skip + take within StreamChunk. Only the first round can
            // have a skip; later ones start on a block boundary.
            const int take = int(qMin<qint64>(n, StreamChunk - skip));
            const int blocks = (skip + take + AesBlock - 1) / AesBlock;
            unsigned char counters[StreamChunk];
            // The number fills just the low 8 bytes of each block; the upper 8 must be zero.
            memset(counters, 0, size_t(blocks) * AesBlock);
            for (int b = 0; b < blocks; ++b)
                qToLittleEndian(quint64(first + b + 1), counters + b * AesBlock);
            int out = 0;
            if (EVP_EncryptUpdate(m_ctx, m_stream, &out, counters, blocks * AesBlock) != 1)
                return false;
            // Eight bytes at a time: a byte loop was a tenth of reading an AES member.
            int i = 0;
            for (; i + 8 <= take; i += 8) {
                quint64 d;
                quint64 k;
                // Copied through memcpy because neither data nor m_stream + skip need be aligned
                // for a quint64.
                memcpy(&d, data + i, 8);
                memcpy(&k, m_stream + skip + i, 8);
                d ^= k;
                memcpy(data + i, &d, 8);
            }
            for (; i < take; ++i)
                data[i] = char(data[i] ^ m_stream[skip + i]);
            data += take;
            n -= take;
            offset += take;
        }
        return true;
    }

private:
    EVP_CIPHER_CTX *m_ctx = nullptr;
    unsigned char m_stream[StreamChunk];
};

// HMAC-SHA1 over the encrypted data.
class AesMac
{
public:
    ~AesMac()
    {
        EVP_MAC_CTX_free(m_ctx);
        EVP_MAC_free(m_mac);
    }
    // The context keeps what it needs of the key, so the caller's AesKeys may go away afterwards.
    bool init(const unsigned char *key, int keyLength)
    {
        m_mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        m_ctx = m_mac ? EVP_MAC_CTX_new(m_mac) : nullptr;
        char digest[] = "SHA1";
        // A size of 0 makes OpenSSL take the length of the string itself.
        const OSSL_PARAM params[]
            = { OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end() };
        return m_ctx && EVP_MAC_init(m_ctx, key, size_t(keyLength), params) == 1;
    }
    bool update(const char *data, qint64 n)
    {
        return EVP_MAC_update(m_ctx, reinterpret_cast<const unsigned char *>(data), size_t(n)) == 1;
    }
    // The first AesMacSize bytes of the code.
    QByteArray final()
    {
        unsigned char code[EVP_MAX_MD_SIZE];
        size_t length = 0;
        // An empty array stands for failure. The code ends the computation, so nothing may be
        // added with update() afterwards.
        if (EVP_MAC_final(m_ctx, code, &length, sizeof code) != 1 || length < size_t(AesMacSize))
            return QByteArray();
        return QByteArray(reinterpret_cast<const char *>(code), AesMacSize);
    }

private:
    EVP_MAC *m_mac = nullptr;
    EVP_MAC_CTX *m_ctx = nullptr;
};

// The AES key, the HMAC key and the verifier, from the password and salt.
struct AesKeys
{
    // Sized for strength 3, the longest keys. The parts lie back to back by the actual keyLength:
    // for strength 1 the AES key is bytes 0 to 15, the HMAC key 16 to 31 and the verifier starts
    // at 32.
    unsigned char bytes[2 * 32 + AesVerifierSize];
    int keyLength = 0;

    bool derive(const QByteArray &password, const unsigned char *salt, int strength)
    {
        // 16, 24 or 32 bytes for strength 1, 2 or 3; the HMAC key is as long as the AES key.
        keyLength = 8 + 8 * strength;
        return PKCS5_PBKDF2_HMAC(password.constData(), password.size(), salt, aesSaltSize(strength), AesRounds,
                   EVP_sha1(), 2 * keyLength + AesVerifierSize, bytes)
            == 1;
    }
    const unsigned char *aesKey() const { return bytes; }
    const unsigned char *macKey() const { return bytes + keyLength; }
    const unsigned char *verifier() const { return bytes + 2 * keyLength; }
    ~AesKeys() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// QIODevice::read() may return less than asked, hence the loop. An end of data before n bytes
// counts as failure.
bool readFully(QIODevice *dev, char *data, qint64 n)
{
    qint64 got = 0;
    while (got < n) {
        const qint64 r = dev->read(data + got, n - got);
        if (r <= 0)
            return false;
        got += r;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- decrypting

class VyZipDecryptDevice::Private
{
public:
    ~Private()
    {
        keys.wipe();
        afterHeader.wipe();
        // The device owns raw from the moment a factory function stores it here, so a refused open
        // deletes raw as well.
        delete raw;
    }
    bool readAt(char *data, qint64 n);
    bool checkMac();

    QIODevice *raw = nullptr;
    qint64 dataStart = 0; // in raw
    qint64 length = 0; // of the plaintext
    qint64 pos = 0;
    bool aes = false;
    // ZipCrypto: the keys where the data stands, and as they were at its start.
    ZipCryptoKeys keys;
    // Lets seek() go backwards without the password: the key state cannot be run in reverse.
    ZipCryptoKeys afterHeader;
    // AES: the counter, and the authentication code while the data is read
    // in order from its start.
    std::unique_ptr<AesCounter> counter;
    std::unique_ptr<AesMac> mac;
    QByteArray storedMac;
    // True while every byte so far has gone through mac in order; cleared by a seek to another
    // position and once the code has been compared.
    bool authenticating = true;
    bool macFailed = false;
};

bool VyZipDecryptDevice::Private::readAt(char *data, qint64 n)
{
    // Seeks each time, so it does not matter where raw was left. It does not advance pos; the
    // callers do that after decrypting.
    return raw->seek(dataStart + pos) && readFully(raw, data, n);
}

bool VyZipDecryptDevice::Private::checkMac()
{
    if (!authenticating || !mac)
        return true;
    // Cleared first so that final() runs only once, even if the end is reached again after a seek.
    authenticating = false;
    // If final() fails, its empty array differs from storedMac, which has AesMacSize bytes, and so
    // counts as a mismatch.
    macFailed = mac->final() != storedMac;
    return !macFailed;
}

VyZipDecryptDevice::VyZipDecryptDevice(Private *priv)
    : d(priv)
{
    // Unbuffered, so that QIODevice does not read ahead and d->pos stays in step with the position
    // the caller sees.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

VyZipDecryptDevice::~VyZipDecryptDevice() = default;

// Takes ownership of raw, also when it refuses. The header's last byte, decrypted, must equal
// check; as that is a single byte, about one wrong password in 256 still gets through and shows
// only in the data.
VyZipDecryptDevice *VyZipDecryptDevice::openZipCrypto(
    QIODevice *raw, const QByteArray &password, quint8 check, Refusal *why)
{
    auto *p = new Private;
    p->raw = raw;
    char header[ZipCryptoHeaderSize];
    if (raw->size() < ZipCryptoHeaderSize || !raw->seek(0) || !readFully(raw, header, sizeof header)) {
        *why = Damaged;
        delete p;
        return nullptr;
    }
    p->keys = ZipCryptoKeys(password);
    p->keys.decrypt(header, sizeof header);
    const bool matches = quint8(header[ZipCryptoHeaderSize - 1]) == check;
    OPENSSL_cleanse(header, sizeof header);
    if (!matches) {
        *why = WrongPassword;
        delete p;
        return nullptr;
    }
    // Decrypting the header has moved the keys to where the data begins, so this is the state to
    // return to on a rewind.
    p->afterHeader = p->keys;
    p->dataStart = ZipCryptoHeaderSize;
    p->length = raw->size() - ZipCryptoHeaderSize;
    *why = Accepted;
    return new VyZipDecryptDevice(p);
}

// Takes ownership of raw, also when it refuses. raw holds the salt, the verifier, the encrypted
// data and the authentication code, in that order. Damaged is also the answer when OpenSSL fails.
VyZipDecryptDevice *VyZipDecryptDevice::openAes(QIODevice *raw, const QByteArray &password, int strength, Refusal *why)
{
    auto *p = new Private;
    p->raw = raw;
    p->aes = true;
    const int saltSize = aesSaltSize(strength);
    unsigned char head[16 + AesVerifierSize];
    const auto refuse = [&](Refusal r) {
        *why = r;
        delete p;
        return nullptr;
    };
    if (strength < 1 || strength > 3 || raw->size() < aesOverhead(strength) || !raw->seek(0)
        || !readFully(raw, reinterpret_cast<char *>(head), saltSize + AesVerifierSize))
        return refuse(Damaged);
    p->dataStart = saltSize + AesVerifierSize;
    p->length = raw->size() - aesOverhead(strength);
    AesKeys keys;
    if (!keys.derive(password, head, strength))
        return refuse(Damaged);
    // Compares only the short verifier, so a match does not prove the password; the authentication
    // code is the full test.
    if (memcmp(keys.verifier(), head + saltSize, AesVerifierSize) != 0)
        return refuse(WrongPassword);
    // Fetched now, so that the read that reaches the end can compare at once.
    p->storedMac.resize(AesMacSize);
    if (!raw->seek(p->dataStart + p->length) || !readFully(raw, p->storedMac.data(), AesMacSize))
        return refuse(Damaged);
    p->counter.reset(new AesCounter);
    p->mac.reset(new AesMac);
    if (!p->counter->init(keys.aesKey(), strength) || !p->mac->init(keys.macKey(), keys.keyLength))
        return refuse(Damaged);
    *why = Accepted;
    return new VyZipDecryptDevice(p);
}

bool VyZipDecryptDevice::authenticationFailed() const
{
    return d->macFailed;
}

bool VyZipDecryptDevice::isSequential() const
{
    return false;
}

qint64 VyZipDecryptDevice::size() const
{
    return d->length;
}

bool VyZipDecryptDevice::atEnd() const
{
    return d->pos >= d->length;
}

bool VyZipDecryptDevice::seek(qint64 pos)
{
    if (pos < 0 || pos > d->length)
        return false;
    // Seeking to the current position changes no state, so authentication goes on.
    if (pos == d->pos)
        return QIODevice::seek(pos);
    // Only data read in order from the start can be authenticated.
    d->authenticating = false;
    if (!d->aes) {
        // ZipCrypto's keys depend on every byte before: decrypt up to pos.
        if (pos < d->pos) {
            // Going from 5000 back to 100 restarts at 0 and decrypts 100 bytes again; going from
            // 100 to 5000 decrypts 4096 and then 804 bytes to discard them.
            d->keys = d->afterHeader;
            d->pos = 0;
        }
        char scratch[StreamChunk];
        while (d->pos < pos) {
            const qint64 n = qMin<qint64>(pos - d->pos, sizeof scratch);
            if (!d->readAt(scratch, n))
                return false;
            d->keys.decrypt(scratch, n);
            d->pos += n;
        }
    }
    // AES needs no more than this: readData() hands the position to the counter, which works out
    // the block from it.
    d->pos = pos;
    return QIODevice::seek(pos);
}

qint64 VyZipDecryptDevice::readData(char *data, qint64 maxlen)
{
    // A failed code is final: macFailed is never reset, so reads fail even after seeking back.
    if (d->macFailed) {
        setErrorString(zipTr("its authentication code does not match"));
        return -1;
    }
    const qint64 n = qMin(maxlen, d->length - d->pos);
    if (n <= 0)
        return 0;
    if (!d->readAt(data, n)) {
        setErrorString(d->raw->errorString());
        return -1;
    }
    if (d->aes) {
        // Must come before apply(), which overwrites the ciphertext that the code covers.
        if (d->authenticating && !d->mac->update(data, n))
            d->authenticating = false;
        if (!d->counter->apply(data, n, d->pos)) {
            setErrorString(zipTr("AES decryption failed"));
            return -1;
        }
    } else {
        d->keys.decrypt(data, n);
    }
    d->pos += n;
    // The read that completes the data hands out nothing unauthenticated.
    if (d->pos == d->length && !d->checkMac()) {
        // Wipes this last piece only; pieces returned by earlier reads are already with the
        // caller.
        OPENSSL_cleanse(data, size_t(n));
        setErrorString(zipTr("its authentication code does not match"));
        return -1;
    }
    return n;
}

qint64 VyZipDecryptDevice::writeData(const char *, qint64)
{
    return -1;
}

// ---------------------------------------------------------------- decrypting in steps

class VyZipDecipher::Private
{
public:
    ~Private() { keys.wipe(); }

    bool aes = false;
    qint64 pos = 0;
    ZipCryptoKeys keys;
    std::unique_ptr<AesCounter> counter;
    std::unique_ptr<AesMac> mac;
};

VyZipDecipher::VyZipDecipher(Private *priv)
    : d(priv)
{
}

VyZipDecipher::~VyZipDecipher() = default;

// header must hold ZipCryptoHeaderSize bytes; it is decrypted in a copy, so the caller's stays as
// it was. The keys then stand at the first byte of the data.
std::unique_ptr<VyZipDecipher> VyZipDecipher::zipCrypto(
    const QByteArray &password, const char *header, quint8 check, bool *wrongPassword)
{
    std::unique_ptr<VyZipDecipher> c(new VyZipDecipher(new Private));
    c->d->keys = ZipCryptoKeys(password);
    char copy[ZipCryptoHeaderSize];
    memcpy(copy, header, sizeof copy);
    c->d->keys.decrypt(copy, sizeof copy);
    const bool matches = quint8(copy[ZipCryptoHeaderSize - 1]) == check;
    OPENSSL_cleanse(copy, sizeof copy);
    *wrongPassword = !matches;
    return matches ? std::move(c) : nullptr;
}

// head is the salt followed by the verifier. A null result with wrongPassword false means a bad
// strength or an OpenSSL failure.
std::unique_ptr<VyZipDecipher> VyZipDecipher::aes(
    const QByteArray &password, int strength, const char *head, bool *wrongPassword)
{
    *wrongPassword = false;
    AesKeys keys;
    const auto *salt = reinterpret_cast<const unsigned char *>(head);
    if (strength < 1 || strength > 3 || !keys.derive(password, salt, strength))
        return nullptr;
    if (memcmp(keys.verifier(), head + aesSaltSize(strength), AesVerifierSize) != 0) {
        *wrongPassword = true;
        return nullptr;
    }
    std::unique_ptr<VyZipDecipher> c(new VyZipDecipher(new Private));
    c->d->aes = true;
    c->d->counter.reset(new AesCounter);
    c->d->mac.reset(new AesMac);
    if (!c->d->counter->init(keys.aesKey(), strength) || !c->d->mac->init(keys.macKey(), keys.keyLength))
        return nullptr;
    return c;
}

// Works in place on consecutive pieces of any size. For AES, pass each piece to authenticate()
// first, as this replaces the ciphertext.
bool VyZipDecipher::decrypt(char *data, qint64 n)
{
    if (!d->aes) {
        d->keys.decrypt(data, n);
        return true;
    }
    if (!d->counter->apply(data, n, d->pos))
        return false;
    d->pos += n;
    return true;
}

// Takes ciphertext, in order. ZipCrypto has no authentication code, so there is nothing to do and
// the answer is true.
bool VyZipDecipher::authenticate(const char *data, qint64 n)
{
    return !d->aes || d->mac->update(data, n);
}

// Call once, after the last piece, as it closes the HMAC. For ZipCrypto it is true whatever code
// holds.
bool VyZipDecipher::authenticates(const QByteArray &code)
{
    return !d->aes || d->mac->final() == code;
}

// ---------------------------------------------------------------- encrypting

class VyZipEncryptDevice::Private
{
public:
    ~Private() { keys.wipe(); }
    bool put(const char *data, qint64 n)
    {
        // A short write counts as failure: the rest is not retried.
        if (out->write(data, n) != n)
            return false;
        return true;
    }

    // Not owned: unlike the decrypting device, this one leaves it to the caller, and it must
    // outlive the device.
    QIODevice *out = nullptr;
    bool aes = false;
    qint64 pos = 0; // of the data
    ZipCryptoKeys keys;
    std::unique_ptr<AesCounter> counter;
    std::unique_ptr<AesMac> mac;
    QByteArray scratch;
};

VyZipEncryptDevice::VyZipEncryptDevice(Private *priv)
    : d(priv)
{
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

VyZipEncryptDevice::~VyZipEncryptDevice() = default;

VyZipEncryptDevice *VyZipEncryptDevice::startZipCrypto(
    QIODevice *out, const QByteArray &password, quint8 check, QString *why)
{
    auto *p = new Private;
    p->out = out;
    p->keys = ZipCryptoKeys(password);
    unsigned char header[ZipCryptoHeaderSize];
    if (RAND_bytes(header, ZipCryptoHeaderSize - 1) != 1) {
        *why = zipTr("no random bytes for the encryption header");
        delete p;
        return nullptr;
    }
    // The byte that openZipCrypto() and zipCrypto() compare after decrypting; the random bytes
    // before it make the key stream differ between members with the same password.
    header[ZipCryptoHeaderSize - 1] = check;
    // Also advances the keys over the header, as the reader does, so the data must follow without
    // resetting them.
    p->keys.encrypt(reinterpret_cast<char *>(header), ZipCryptoHeaderSize);
    if (!p->put(reinterpret_cast<const char *>(header), ZipCryptoHeaderSize)) {
        *why = out->errorString();
        delete p;
        return nullptr;
    }
    return new VyZipEncryptDevice(p);
}

VyZipEncryptDevice *VyZipEncryptDevice::startAes(QIODevice *out, const QByteArray &password, int strength, QString *why)
{
    auto *p = new Private;
    p->out = out;
    p->aes = true;
    const auto refuse = [&](const QString &reason) {
        *why = reason;
        delete p;
        return nullptr;
    };
    unsigned char salt[16];
    if (RAND_bytes(salt, aesSaltSize(strength)) != 1)
        return refuse(zipTr("no random bytes for the salt"));
    AesKeys keys;
    p->counter.reset(new AesCounter);
    p->mac.reset(new AesMac);
    if (!keys.derive(password, salt, strength) || !p->counter->init(keys.aesKey(), strength)
        || !p->mac->init(keys.macKey(), keys.keyLength))
        return refuse(zipTr("AES encryption could not start"));
    // Written only once keys, cipher and HMAC are ready, so a failure there leaves out untouched.
    // Salt and verifier go out in the clear and are not part of the HMAC.
    if (!p->put(reinterpret_cast<const char *>(salt), aesSaltSize(strength))
        || !p->put(reinterpret_cast<const char *>(keys.verifier()), AesVerifierSize))
        return refuse(out->errorString());
    return new VyZipEncryptDevice(p);
}

// To be called once after the last write: for AES it appends the authentication code, without
// which openAes() cannot read the member. ZipCrypto has no trailer.
bool VyZipEncryptDevice::finish()
{
    if (!d->aes)
        return true;
    const QByteArray code = d->mac->final();
    if (code.size() != AesMacSize || !d->put(code.constData(), code.size())) {
        setErrorString(d->out->errorString());
        return false;
    }
    return true;
}

bool VyZipEncryptDevice::isSequential() const
{
    // Both the keys and the HMAC only move forward, so there is no going back to rewrite data.
    return true;
}

qint64 VyZipEncryptDevice::readData(char *, qint64)
{
    return -1;
}

qint64 VyZipEncryptDevice::writeData(const char *data, qint64 len)
{
    qint64 done = 0;
    while (done < len) {
        // The caller's data is const, so it is encrypted in a copy; pieces of 64 KiB keep that
        // copy small however long the write is.
        const qint64 n = qMin<qint64>(len - done, 1 << 16);
        d->scratch.resize(int(n));
        memcpy(d->scratch.data(), data + done, size_t(n));
        if (d->aes) {
            // Encrypts first and then authenticates the result, the counterpart of readData() in
            // the decrypting device.
            if (!d->counter->apply(d->scratch.data(), n, d->pos) || !d->mac->update(d->scratch.constData(), n)) {
                setErrorString(zipTr("AES encryption failed"));
                return -1;
            }
        } else {
            d->keys.encrypt(d->scratch.data(), n);
        }
        if (!d->put(d->scratch.constData(), n)) {
            setErrorString(d->out->errorString());
            return done > 0 ? done : -1;
        }
        d->pos += n;
        done += n;
    }
    return done;
}

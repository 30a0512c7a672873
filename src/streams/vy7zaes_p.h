#ifndef VY7ZAES_P_H
#define VY7ZAES_P_H

// 7z's AES-256 coder (method 06 F1 07 01), both ways. The key is
// SHA-256 run 2^NumCyclesPower rounds over the salt, the password in
// UTF-16LE and a round counter; the data is AES-256 in CBC mode, padded to
// whole blocks, with the IV from the coder's properties. Hash, cipher and
// the random salts and IVs of new coders come from OpenSSL's libcrypto.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>

/// What an AES coder's property bytes say.
struct Vy7zAesParams
{
    int cyclesPower = 0;
    QByteArray salt;
    /// Always BlockSize bytes: the stored ones, then zeros.
    QByteArray iv;
};

namespace Vy7zAes {

constexpr int BlockSize = 16;
constexpr int KeySize = 32;
/// 7-Zip writes 2^19 rounds and reads up to 2^24; more is refused, so a
/// crafted coder cannot keep a reader busy for hours.
constexpr int MaxCyclesPower = 24;
/// The cycle count that means no hashing: salt and password are the key.
constexpr int RawKeyCycles = 0x3F;

/// Reads the property bytes as 7-Zip writes them; false when they cannot be
/// 7z AES's (sizes that do not add up, too many rounds).
bool parseProperties(const QVector<unsigned char> &properties, Vy7zAesParams *params);

/// The key of @p password for @p params: KeySize bytes in @p key (wipe them
/// with vypackWipe once done); false when libcrypto fails.
bool deriveKey(const QString &password, const Vy7zAesParams &params, QByteArray *key);

/// The rounds 7-Zip makes new keys with, 2^19.
constexpr int WriteCyclesPower = 19;
/// The property bytes of a coder of @p params (salt and IV of at most
/// BlockSize bytes each), as parseProperties() reads them.
QVector<unsigned char> properties(const Vy7zAesParams &params);
/// @p size bytes from libcrypto's secure random source into @p out; false
/// when it has none to give.
bool randomBytes(int size, QByteArray *out);

} // namespace Vy7zAes

/// AES-256-CBC over whole blocks, one stream after start(), one way.
class Vy7zAesCbc
{
public:
    ~Vy7zAesCbc();
    Vy7zAesCbc(const Vy7zAesCbc &) = delete;
    Vy7zAesCbc &operator=(const Vy7zAesCbc &) = delete;

    /// A stream under @p key (KeySize bytes) from the IV @p iv.
    bool start(const QByteArray &key, const QByteArray &iv);

protected:
    explicit Vy7zAesCbc(bool encrypting);
    /// @p size bytes, a multiple of BlockSize, from @p in to @p out
    /// (separate buffers).
    bool update(const char *in, char *out, int size);

private:
    struct Private;
    const std::unique_ptr<Private> d;
    const bool m_encrypting;
};

/// AES-256-CBC decryption of whole blocks.
class Vy7zAesDecryptor : public Vy7zAesCbc
{
public:
    Vy7zAesDecryptor()
        : Vy7zAesCbc(false)
    {
    }
    bool decrypt(const char *in, char *out, int size) { return update(in, out, size); }
};

/// AES-256-CBC encryption of whole blocks.
class Vy7zAesEncryptor : public Vy7zAesCbc
{
public:
    Vy7zAesEncryptor()
        : Vy7zAesCbc(true)
    {
    }
    bool encrypt(const char *in, char *out, int size) { return update(in, out, size); }
};

#endif

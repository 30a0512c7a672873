#ifndef VYZIPCRYPTO_P_H
#define VYZIPCRYPTO_P_H

// The encryptions of zip members, as devices over a member's bytes:
// - WinZip AES (AE-1 and AE-2): a salt and a 2-byte password verifier, then
//   the data in AES's counter mode as WinZip runs it (a little-endian block
//   counter from 1), then 10 bytes of HMAC-SHA1 over the encrypted data; the
//   keys and the verifier come from the password by PBKDF2-HMAC-SHA1 with
//   1000 rounds. AES, HMAC, PBKDF2 and the random salt are libcrypto's.
// - PKWARE's traditional encryption (ZipCrypto): a 12-byte header that ends
//   in one check byte, then every byte through three keys that CRC-32 steps
//   update. It is weak (broken by known plaintext, and a wrong password
//   passes its check one time in 256): written only for readers that know
//   nothing else. It is no cipher libcrypto has; its CRC-32 steps are zlib's
//   table.
// Keys and key states are wiped when a device goes.

#include "core/vypack.h"

#include <QByteArray>
#include <QIODevice>

#include <memory>

namespace VyZipCrypto {

constexpr int ZipCryptoHeaderSize = 12;
constexpr int AesVerifierSize = 2;
constexpr int AesMacSize = 10;
constexpr int AesRounds = 1000;

/// The salt's size for AES key strength @p strength (1 to 3: AES-128, -192, -256).
constexpr int aesSaltSize(int strength)
{
    return 4 + 4 * strength;
}

/// The bytes AES adds to a member's data: salt, verifier, authentication code.
constexpr int aesOverhead(int strength)
{
    return aesSaltSize(strength) + AesVerifierSize + AesMacSize;
}

} // namespace VyZipCrypto

/// Reads the plaintext of an encrypted member from its raw bytes (a
/// random-access device it owns). Random access: AES by its counter,
/// ZipCrypto by decrypting again from the start.
class VyZipDecryptDevice : public QIODevice
{
    Q_OBJECT
public:
    /// Why a device could not be made.
    enum Refusal { Accepted, WrongPassword, Damaged };

    /// ZipCrypto over @p raw (taken): decrypts its header, whose last byte
    /// must be @p check. Null, with @p why, when it is not (or cannot be read).
    static VyZipDecryptDevice *openZipCrypto(QIODevice *raw, const QByteArray &password, quint8 check, Refusal *why);
    /// WinZip AES of key strength @p strength over @p raw (taken): checks the
    /// password verifier now, and the authentication code when the data has
    /// been read in order to its end (that read fails when it does not match).
    static VyZipDecryptDevice *openAes(QIODevice *raw, const QByteArray &password, int strength, Refusal *why);
    ~VyZipDecryptDevice() override;

    /// A read failed because the authentication code did not match.
    bool authenticationFailed() const;

    bool isSequential() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    class Private;
    explicit VyZipDecryptDevice(Private *d);
    const std::unique_ptr<Private> d;
};

/// The decryption of a member's data taken in order, for a reader that
/// drives its decoder itself: the checks of VyZipDecryptDevice, in steps.
class VyZipDecipher
{
public:
    /// ZipCrypto: decrypts @p header (the data's first 12 bytes) and checks
    /// it against @p check; null with @p wrongPassword set when it does not fit.
    static std::unique_ptr<VyZipDecipher> zipCrypto(
        const QByteArray &password, const char *header, quint8 check, bool *wrongPassword);
    /// WinZip AES of key strength @p strength: @p head holds the salt and
    /// the verifier; null with @p wrongPassword set when the verifier does
    /// not fit (null without it when libcrypto fails).
    static std::unique_ptr<VyZipDecipher> aes(
        const QByteArray &password, int strength, const char *head, bool *wrongPassword);
    ~VyZipDecipher();

    /// Decrypts the next @p n bytes of the data in place.
    bool decrypt(char *data, qint64 n);
    /// AES: takes @p n bytes of the data as they were stored into the
    /// authentication code: the reader gives exactly the bytes the data
    /// has, which it may know only after decrypting more.
    bool authenticate(const char *data, qint64 n);
    /// AES: whether @p code, the bytes after the data, is the authentication
    /// code of what authenticate() took; ZipCrypto has none (true).
    bool authenticates(const QByteArray &code);

private:
    class Private;
    explicit VyZipDecipher(Private *d);
    const std::unique_ptr<Private> d;
};

/// Writes a member's data encrypted to a device it does not own: the
/// header (ZipCrypto) or the salt and verifier (AES) at once, the
/// authentication code (AES) at finish().
class VyZipEncryptDevice : public QIODevice
{
    Q_OBJECT
public:
    /// ZipCrypto over @p out, the header's last byte @p check; null, with
    /// @p why, when no random bytes or no write could be had.
    static VyZipEncryptDevice *startZipCrypto(QIODevice *out, const QByteArray &password, quint8 check, QString *why);
    /// WinZip AES of key strength @p strength over @p out; null, with @p why, as above.
    static VyZipEncryptDevice *startAes(QIODevice *out, const QByteArray &password, int strength, QString *why);
    ~VyZipEncryptDevice() override;

    /// Ends the data (AES writes its authentication code); false when a write failed.
    bool finish();

    bool isSequential() const override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    class Private;
    explicit VyZipEncryptDevice(Private *d);
    const std::unique_ptr<Private> d;
};

#endif

// Compressing a folder as its data arrives. LZMA2 is written in blocks that
// each begin with a reset dictionary: a block is the raw LZMA2 stream of its
// input without the end marker, and the folder ends with one marker after
// the last. Blocks are independent, so several threads can compress them at
// once, and the folder's bytes do not depend on how many did. With a key the
// result goes through AES-256 on its way out, laid out as 7-Zip lays it out:
// the AES coder first, its output feeding LZMA2.

#include "vy7zip_layout_p.h"
#include "vy7zip_p.h"
#include "vy7zipsession_p.h"
#include "vy7zipwriter_p.h"

#include "core/vypack_p.h"
#include "core/vypacklog.h"
#include "streams/vy7zaes_p.h"
#include "streams/vycompressiondevice.h"
#include "streams/vyparallel_p.h"
#include "streams/vyxzfilter.h"

#include <QIODevice>

using namespace Vy7z;

namespace {

// This is a whole number of cipher blocks. encrypt() caps a run at the cipher buffer's size and
// take() refuses a partial block, so a size that is not a multiple of BlockSize would break both.
constexpr int CodecBufferSize = 1 << 20;
// The filter counts in 32-bit units.
constexpr qint64 MaxInPiece = qint64(1) << 26;
// LZMA2's end marker, and a block's first chunk resets the dictionary.
constexpr char Lzma2End = 0;
// Three dictionaries a block, as xz's threaded encoder takes them: the
// dictionary fills and is used for most of each block.
constexpr qint64 BlocksPerDictionary = 3;
// This floor applies only when three dictionaries come to less: a 256 KiB dictionary gives 768
// KiB, which is raised to 1 MiB.
constexpr qint64 MinBlockSize = 1 << 20;

// Negative means the default, so -1 becomes 6, and 12 is cut to 9. Level 0 stays 0; the encoder
// checks for it separately and stores the data.
int effectiveLevel(int level)
{
    return level < 0 ? 6 : qMin(level, 9);
}

// A dictionary smaller than the level's is asked for by the property byte
// that declares it (empty: the level's).
VyXzFilter *newLzma2Encoder(int level, const QVector<unsigned char> &dictionary)
{
    auto *filter = dynamic_cast<VyXzFilter *>(VyCompressionDevice::filterForCompressionType(VyCompressionDevice::Xz));
    if (!filter)
        return nullptr;
    filter->setCompressionLevel(level);
    // No caller has the filter yet when init fails, so it is deleted here. On success the caller
    // owns it, and both callers put it in a unique_ptr.
    if (!filter->init(QIODevice::WriteOnly, VyXzFilter::LZMA2, dictionary)) {
        delete filter;
        qCWarning(VypackLog) << "Vy7Zip: no raw LZMA2 encoder";
        return nullptr;
    }
    return filter;
}

// One block on a worker: its whole LZMA2 stream, the end marker dropped.
bool compressBlock(VyParallelEncoder::Block &block, int level, const QVector<unsigned char> &dictionary)
{
    std::unique_ptr<VyXzFilter> filter(newLzma2Encoder(level, dictionary));
    if (!filter)
        return false;
    // The first guess is the input plus a sixteenth plus 4 KiB, so 16 MiB of input gets 17 MiB and
    // 4 KiB. The cap keeps the size within an int.
    block.output.resize(int(qMin<qint64>(qint64(block.input.size()) + (block.input.size() >> 4) + 4096, 0x7FFFF000)));
    qint64 done = 0;
    filter->setInBuffer(block.input.constData(), uint(block.input.size()));
    for (;;) {
        if (done == block.output.size())
            block.output.resize(int(qMin<qint64>(qint64(block.output.size()) * 2, 0x7FFFF000)));
        // The pointer is taken anew each round, because the resize above may have moved the array.
        // Output continues at done, behind what is already there.
        filter->setOutBuffer(block.output.data() + done, uint(block.output.size() - done));
        const VyFilterBase::Result r = filter->compress(true);
        done = block.output.size() - filter->outBufferAvailable();
        if (r == VyFilterBase::Error)
            return false;
        if (r == VyFilterBase::End)
            break;
    }
    filter->terminate();
    // The last byte is cut off below, so it must really be the marker; dropping anything else
    // would lose compressed data.
    if (done == 0 || block.output.at(int(done - 1)) != Lzma2End)
        return false;
    block.output.resize(int(done - 1));
    return true;
}

} // namespace

quint32 vy7zDictionaryOfLevel(int level)
{
    return VyXzFilter::dictionarySize(effectiveLevel(level));
}

// It takes the level as the caller gave it, since vy7zDictionaryOfLevel() does the clamping. An 8
// MiB dictionary gives blocks of 24 MiB.
qint64 Vy7zFolderEncoder::blockSize(int level)
{
    return qMax(MinBlockSize, BlocksPerDictionary * qint64(vy7zDictionaryOfLevel(level)));
}

// Holds the state of one folder. Compressed or stored bytes pass through deliver(), then encrypt()
// if there is a cipher, then write(). Compression uses either filter with blockTaken or parallel,
// never both.
class Vy7zFolderEncoder::Private
{
public:
    // The dictionary is the smaller of the level's and the size that the hint's property byte
    // declares; a hint of 0 means unknown and leaves the level's. With 8 MiB for the level and 1
    // MiB from the hint, 1 MiB is used and dictionaryProperty is set. Otherwise the property stays
    // empty.
    explicit Private(const Vy7zEncoding &e)
        : encoding(e)
        , level(effectiveLevel(e.level))
        , stored(e.level == 0)
        , block(blockSize(e.level))
        , dictionary(qMin<quint64>(vy7zDictionaryOfLevel(e.level),
              e.sizeHint ? vy7zLzma2DicSizeFromProp(vy7zLzma2PropForSize(e.sizeHint)) : ~quint64(0)))
    {
        if (dictionary < vy7zDictionaryOfLevel(e.level))
            dictionaryProperty = { vy7zLzma2PropForSize(dictionary) };
    }

    /// Codec output on its way to the device, through the cipher if any.
    bool deliver(const char *data, qint64 size);
    bool encrypt(const char *data, qint64 size);
    bool write(const char *data, qint64 size);
    bool compressSingle(const char *data, qint64 size);
    bool endSingleBlock();
    bool compressParallel(const char *data, qint64 size, bool finish);

    const Vy7zEncoding encoding;
    const int level;
    const bool stored;
    const qint64 block;
    const quint64 dictionary;
    QVector<unsigned char> dictionaryProperty;
    QIODevice *out = nullptr;
    QByteArray codecBuffer;
    // Counts bytes the device has accepted, so it includes the end marker and the cipher's
    // padding.
    quint64 packed = 0;
    // Null between blocks. The next input byte creates it, so a folder that ends exactly on a
    // block boundary gets no empty block after it.
    std::unique_ptr<VyXzFilter> filter;
    // Uncompressed bytes in the open block. Block borders follow from this count and not from how
    // the caller splits its writes.
    qint64 blockTaken = 0;
    std::unique_ptr<VyParallelEncoder> parallel;
    std::unique_ptr<Vy7zAesEncryptor> cipher;
    QVector<unsigned char> cipherProperties;
    // The bytes the cipher took (its output size in the folder), the last
    // ones short of a block waiting, and what it hands out.
    quint64 coded = 0;
    char carry[Vy7zAes::BlockSize];
    // Between calls this is always below BlockSize, as a full carry is encrypted at once.
    int carried = 0;
    QByteArray cipherBuffer;
};

// A short write counts as failure, and packed grows only after success. Size 0 is fine and does
// not touch the device, which matters because the codec often has no output yet.
bool Vy7zFolderEncoder::Private::write(const char *data, qint64 size)
{
    if (size > 0 && out->write(data, size) != size)
        return false;
    packed += quint64(size);
    return true;
}

// The count is taken before encryption and becomes the AES coder's output size, which tells a
// reader where the padding starts.
bool Vy7zFolderEncoder::Private::deliver(const char *data, qint64 size)
{
    if (!cipher)
        return write(data, size);
    coded += quint64(size);
    return encrypt(data, size);
}

// The cipher takes whole blocks only, so the rest waits in carry. With 10 bytes carried and 40
// arriving, 6 complete the first block, 32 are encrypted straight from the input and 2 are carried
// on.
bool Vy7zFolderEncoder::Private::encrypt(const char *data, qint64 size)
{
    constexpr int Block = Vy7zAes::BlockSize;
    while (size > 0) {
        if (carried > 0 || size < Block) {
            const int take = int(qMin<qint64>(Block - carried, size));
            memcpy(carry + carried, data, size_t(take));
            carried += take;
            data += take;
            size -= take;
            if (carried < Block)
                break;
            if (!cipher->encrypt(carry, cipherBuffer.data(), Block) || !write(cipherBuffer.constData(), Block))
                return false;
            carried = 0;
            continue;
        }
        const int n = int(qMin<qint64>(size - size % Block, cipherBuffer.size()));
        if (!cipher->encrypt(data, cipherBuffer.data(), n) || !write(cipherBuffer.constData(), n))
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Splits the input at block borders. With 24 MiB blocks and 23 MiB taken, a write of 3 MiB puts 1
// MiB into the open block, ends it, and starts a new one with the other 2 MiB.
bool Vy7zFolderEncoder::Private::compressSingle(const char *data, qint64 size)
{
    while (size > 0) {
        if (!filter) {
            filter.reset(newLzma2Encoder(level, dictionaryProperty));
            if (!filter)
                return false;
            blockTaken = 0;
        }
        const qint64 piece = qMin(qMin(size, MaxInPiece), block - blockTaken);
        filter->setInBuffer(data, uint(piece));
        // The encoder may keep input back and produce nothing, so the loop runs until the input is
        // used up, not until output appears.
        while (filter->inBufferAvailable() > 0) {
            filter->setOutBuffer(codecBuffer.data(), uint(codecBuffer.size()));
            if (filter->compress(false) == VyFilterBase::Error)
                return false;
            if (!deliver(codecBuffer.constData(), codecBuffer.size() - filter->outBufferAvailable()))
                return false;
        }
        data += piece;
        size -= piece;
        blockTaken += piece;
        if (blockTaken == block && !endSingleBlock())
            return false;
    }
    return true;
}

// Flushes the open block and removes its end marker. The marker is looked for only in the call
// that returns End; a zero byte closing an earlier full buffer is ordinary data and is delivered.
bool Vy7zFolderEncoder::Private::endSingleBlock()
{
    for (;;) {
        filter->setOutBuffer(codecBuffer.data(), uint(codecBuffer.size()));
        const VyFilterBase::Result r = filter->compress(true);
        if (r == VyFilterBase::Error)
            return false;
        qint64 n = codecBuffer.size() - filter->outBufferAvailable();
        if (r == VyFilterBase::End) {
            // The call that ends the stream writes its end marker last.
            if (n == 0 || codecBuffer.at(int(n - 1)) != Lzma2End)
                return false;
            --n;
        }
        if (!deliver(codecBuffer.constData(), n))
            return false;
        if (r == VyFilterBase::End)
            break;
    }
    filter->terminate();
    // The next block needs a new encoder, which is what makes it begin with a reset dictionary.
    filter.reset();
    return true;
}

bool Vy7zFolderEncoder::Private::compressParallel(const char *data, qint64 size, bool finish)
{
    // The body runs once even for size 0, so that finish() can call this with no data and still
    // drain the workers.
    do {
        const qint64 piece = qMin(size, MaxInPiece);
        const char *in = data;
        unsigned inAvail = unsigned(piece);
        for (;;) {
            char *o = codecBuffer.data();
            unsigned outAvail = unsigned(codecBuffer.size());
            // Only the last piece may carry the finish flag. A final call with 200 MiB would go in
            // as 64, 64, 64 and 8, with the flag set for the 8.
            const VyParallelEncoder::Status s = parallel->step(in, inAvail, o, outAvail, finish && piece == size);
            if (s == VyParallelEncoder::Failed)
                return false;
            if (!deliver(codecBuffer.constData(), codecBuffer.size() - qint64(outAvail)))
                return false;
            // With all input taken, NeedInput ends a plain write, while blocks may still be in
            // work. A finishing call goes on until Finished.
            if (s == VyParallelEncoder::Finished || (s == VyParallelEncoder::NeedInput && inAvail == 0))
                break;
        }
        data += piece;
        size -= piece;
    } while (size > 0);
    return true;
}

Vy7zFolderEncoder::Vy7zFolderEncoder(const Vy7zEncoding &encoding)
    : d(new Private(encoding))
{
}

// A filter is left here only if the folder was abandoned inside a block; finish() has already
// ended and cleared it otherwise.
Vy7zFolderEncoder::~Vy7zFolderEncoder()
{
    if (d->filter)
        d->filter->terminate();
}

quint64 Vy7zFolderEncoder::packedSoFar() const
{
    return d->packed;
}

// Must succeed before the first write(), as it sets the device, the buffers, the cipher and the
// workers.
bool Vy7zFolderEncoder::begin(QIODevice *out)
{
    d->out = out;
    d->codecBuffer.resize(CodecBufferSize);
    if (const Vy7zAesKey *key = d->encoding.key.get()) {
        // A fresh IV for every folder; the salt, and so the key, is the session's.
        Vy7zAesParams params { key->cyclesPower, key->salt, QByteArray() };
        d->cipher.reset(new Vy7zAesEncryptor);
        if (!Vy7zAes::randomBytes(Vy7zAes::BlockSize, &params.iv) || !d->cipher->start(key->key, params.iv))
            return false;
        // The IV lives in a local, so the properties that record it are built now and kept for
        // finish().
        d->cipherProperties = Vy7zAes::properties(params);
        d->cipherBuffer.resize(CodecBufferSize);
    }
    if (!d->stored && d->encoding.threads > 1) {
        const int level = d->level;
        // The workers get their own copies of the level and the property and do not reach into
        // Private.
        const QVector<unsigned char> dictionary = d->dictionaryProperty;
        d->parallel.reset(new VyParallelEncoder(d->encoding.threads, int(d->block), 0,
            [level, dictionary](VyParallelEncoder::Block &b) { return compressBlock(b, level, dictionary); }));
    }
    return true;
}

bool Vy7zFolderEncoder::write(const char *data, qint64 size)
{
    if (size <= 0)
        return true;
    m_unpacked += quint64(size);
    if (d->stored)
        return d->deliver(data, size);
    if (d->parallel)
        return d->compressParallel(data, size, false);
    return d->compressSingle(data, size);
}

// The order matters: the codec is flushed, the end marker follows, then the cipher's last block is
// padded, and only then is the packed size final. An empty compressed folder is just the marker: 1
// byte, or 16 once encrypted.
bool Vy7zFolderEncoder::finish(Vy7zFolder *folder, quint64 *packSize)
{
    Vy7zCoder coder;
    if (d->stored) {
        coder.methodID = k_Copy;
    } else {
        if (d->parallel && !d->compressParallel(nullptr, 0, true))
            return false;
        if (d->filter && !d->endSingleBlock())
            return false;
        // The marker goes through deliver() so that it is encrypted and counted in coded like the
        // rest of the stream.
        if (!d->deliver(&Lzma2End, 1))
            return false;
        coder.methodID = k_LZMA2;
        // No match reaches back past a block's start.
        const quint64 needed = qMin(d->dictionary, qMin(m_unpacked, quint64(d->block)));
        // Declares no more than the data can use, so a reader allocates less. With 300 KiB of
        // input and an 8 MiB dictionary, the byte is chosen for 300 KiB.
        coder.properties = { vy7zLzma2PropForSize(needed) };
    }
    *folder = Vy7zFolder();
    folder->folderInfos = { coder };
    folder->unpackSizes = { m_unpacked };
    if (d->cipher) {
        // Padded to a whole block; the AES coder's output size cuts it.
        if (d->carried > 0) {
            memset(d->carry + d->carried, 0, size_t(Vy7zAes::BlockSize - d->carried));
            // This bypasses deliver() so that coded leaves out the padding. For 100 coded bytes, 4
            // are carried after six blocks, 12 zeros are added, and 112 bytes are packed.
            if (!d->cipher->encrypt(d->carry, d->cipherBuffer.data(), Vy7zAes::BlockSize)
                || !d->write(d->cipherBuffer.constData(), Vy7zAes::BlockSize))
                return false;
            d->carried = 0;
        }
        Vy7zCoder aes;
        aes.methodID = k_AES;
        aes.properties = d->cipherProperties;
        if (d->stored) {
            // Stored data needs no coder but the cipher.
            folder->folderInfos = { aes };
        } else {
            folder->folderInfos = { aes, coder };
            // Coder 1's input, LZMA2's, is fed from coder 0's output, the cipher's. The sizes
            // below stand in the same coder order.
            folder->inIndexes = { 1 };
            folder->outIndexes = { 0 };
            folder->unpackSizes = { d->coded, m_unpacked };
        }
    }
    *packSize = d->packed;
    return true;
}

namespace {

// The stages of reading back a folder this writer made: the packed bytes
// decrypted (when the first coder is AES) and cut to the cipher's output
// size, then decompressed (LZMA2) or passed on (stored), cut to the
// folder's size.
class OwnFolderReader
{
public:
    OwnFolderReader(const std::function<bool(const char *, qint64)> &out)
        : m_out(out)
    {
    }

    bool setUp(const Vy7zFolder &folder, const Vy7zAesKey *key)
    {
        const QVector<Vy7zCoder> &coders = folder.folderInfos;
        // There must be one output size for each coder, because the first and last sizes are used
        // as limits below.
        if (coders.isEmpty() || folder.unpackSizes.size() != coders.size())
            return false;
        int codec = 0;
        m_plainLeft = ~quint64(0);
        if (coders.first().methodID == k_AES) {
            Vy7zAesParams params;
            if (!key || !Vy7zAes::parseProperties(coders.first().properties, &params))
                return false;
            m_cipher.reset(new Vy7zAesDecryptor);
            if (!m_cipher->start(key->key, params.iv))
                return false;
            m_plainLeft = folder.unpackSizes.first();
            // If the cipher is the only coder, this index is past the end. Neither branch below
            // applies, no decoder is made, and decrypted bytes are passed on as stored data.
            codec = 1;
        }
        m_left = folder.unpackSizes.last();
        if (codec < coders.size() && coders.at(codec).methodID == k_LZMA2) {
            m_decoder.reset(
                dynamic_cast<VyXzFilter *>(VyCompressionDevice::filterForCompressionType(VyCompressionDevice::Xz)));
            if (!m_decoder || !m_decoder->init(QIODevice::ReadOnly, VyXzFilter::LZMA2, coders.at(codec).properties))
                return false;
            m_decoded.resize(CodecBufferSize);
        } else if (codec < coders.size() && coders.at(codec).methodID != k_Copy) {
            return false;
        }
        return true;
    }
    /// Packed bytes, in order.
    bool take(char *data, qint64 size)
    {
        if (m_cipher) {
            if (size % Vy7zAes::BlockSize != 0)
                return false;
            m_plain.resize(int(size));
            if (!m_cipher->decrypt(data, m_plain.data(), int(size)))
                return false;
            // Cuts the padding off: with 112 bytes decrypted and 100 left, 100 go on.
            size = qint64(qMin<quint64>(m_plainLeft, quint64(size)));
            m_plainLeft -= quint64(size);
            data = m_plain.data();
        }
        return m_decoder ? decode(data, size) : give(data, size);
    }
    // Judged by the bytes handed out, not the packed bytes read, so an empty folder is done before
    // anything is read.
    bool done() const { return m_left == 0; }
    ~OwnFolderReader()
    {
        if (m_decoder)
            m_decoder->terminate();
    }

private:
    // Bytes beyond the folder's size are dropped without an error, and the callback is not called
    // for an empty piece. If it returns false, reading stops.
    bool give(const char *data, qint64 size)
    {
        const qint64 n = qint64(qMin<quint64>(m_left, quint64(size)));
        m_left -= quint64(n);
        return n == 0 || m_out(data, n);
    }
    bool decode(const char *data, qint64 size)
    {
        m_decoder->setInBuffer(data, uint(size));
        // A completely filled output buffer may mean that more is waiting inside the decoder, so
        // the loop goes on even when the input is used up.
        do {
            m_decoder->setOutBuffer(m_decoded.data(), uint(m_decoded.size()));
            const VyFilterBase::Result r = m_decoder->uncompress();
            if (r == VyFilterBase::Error
                || !give(m_decoded.constData(), m_decoded.size() - m_decoder->outBufferAvailable()))
                return false;
            if (r == VyFilterBase::End)
                break;
        } while (m_left > 0 && (m_decoder->inBufferAvailable() > 0 || m_decoder->outBufferAvailable() == 0));
        return true;
    }

    // Only a reference, so the caller's function must outlive the reader.
    const std::function<bool(const char *, qint64)> &m_out;
    std::unique_ptr<Vy7zAesDecryptor> m_cipher;
    std::unique_ptr<VyXzFilter> m_decoder;
    QByteArray m_plain;
    QByteArray m_decoded;
    quint64 m_plainLeft = 0;
    quint64 m_left = 0;
};

} // namespace

// Returns true once the folder's full size has been handed to out; packed bytes that run out
// earlier are a failure. It needs a sink that can seek and read.
bool vy7zDecodeOwnFolder(const Vy7zNewFolder &folder, QIODevice *sink, const Vy7zEncoding &encoding,
    const std::function<bool(const char *, qint64)> &out)
{
    OwnFolderReader reader(out);
    if (!reader.setUp(folder.coders, encoding.key.get()))
        return false;
    QByteArray in(CodecBufferSize, Qt::Uninitialized);
    qint64 pos = folder.packStart;
    quint64 packedLeft = folder.packSize;
    while (!reader.done()) {
        if (packedLeft == 0)
            return false;
        const qint64 n = qint64(qMin<quint64>(packedLeft, quint64(in.size())));
        // Seeking before each read means the callback may move the sink's position without harm to
        // the next read.
        if (!sink->seek(pos) || sink->read(in.data(), n) != n || !reader.take(in.data(), n))
            return false;
        pos += n;
        packedLeft -= quint64(n);
    }
    return true;
}

// Draws a new random salt and derives the key from it and the password. Returns null if either
// step fails. Encoders share the result, so the derivation is not repeated for each folder.
std::shared_ptr<const Vy7zAesKey> Vy7zAesKey::make(const QString &password)
{
    std::shared_ptr<Vy7zAesKey> key(new Vy7zAesKey);
    key->cyclesPower = Vy7zAes::WriteCyclesPower;
    Vy7zAesParams params;
    params.cyclesPower = key->cyclesPower;
    if (!Vy7zAes::randomBytes(Vy7zAes::BlockSize, &key->salt))
        return nullptr;
    params.salt = key->salt;
    if (!Vy7zAes::deriveKey(password, params, &key->key))
        return nullptr;
    return key;
}

// Runs when the last shared owner lets go, so the key bytes are wiped only after every encoding
// that holds them is gone.
Vy7zAesKey::~Vy7zAesKey()
{
    vypackWipe(key);
}

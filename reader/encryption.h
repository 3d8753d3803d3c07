// The encryption record of the reading-side document: which security handler protects the file,
// the document key derived from the password, the crypt filters, and the decryption of streams
// (in the image, once) and of strings (when they are read).
//
// The standard security handler is decrypted with RC4 (revisions 2 to 4, crypt filter method
// V2), AES-128 (revision 4, crypt filter method AESV2) and AES-256 (revisions 5 and 6, method
// AESV3). The password may be the user or the owner password; the user password is tried first.
// Anything else that protects data we would need (unknown handlers or crypt filters, a missing
// encryption dictionary) ends the detection with a non-zero status, so that ciphertext is never
// passed on as if it were plain text.
//
// AES data is shorter than its ciphertext (the 16-byte initialisation vector and the padding go).
// A stream decrypted in the image is written back from the start of its data: the plain bytes,
// a line feed and "endstream", then blanks up to where the old "endstream" keyword ended. A
// direct /Length (or an indirect one, replaced by the number where the reference text is long
// enough) is rewritten in place with the plain length, padded with blanks. So both ways the
// stream layer finds a stream's end (a /Length that lands on endstream, else the first
// endstream) give exactly the plain data, and no object moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "reader/crypt.h"
#include "syntax/objects.h"

namespace PDFParser {

class CAES;
class CWorkerPool;

// The start of one indirect object: its header "n g obj" and the value after it.
struct CObjectStart {
    Pos position = 0; // first digit of the header
    Pos value = 0;    // first non-white byte after "obj"
    int number = 0;
    int generation = 0;
};

// Every object header "n g obj" of the image (numbers and keyword separated by white space), in
// file order. Linear in the image size.
std::vector<CObjectStart> FindObjectStarts(const CPDFSyntax& image);

// The bytes of the string at the position of the element's window: a literal string (escapes,
// octal escapes, line continuations and nested parentheses resolved; an unescaped end of line
// read as one line feed) or a hexadecimal string (white space ignored, an odd last digit
// completed with 0). False when neither is there or the string is not closed in the window.
bool ReadStringBytes(const CPDFSyntax& element, Pos position, std::string& bytes);

// Crypt filter methods (/CFM).
enum CryptMethod : int { kCryptNone = 0, kCryptV2 = 1, kCryptAESV2 = 2, kCryptAESV3 = 3 };

struct CCryptFilter {
    std::string name; // without its slash
    int method = kCryptNone;
    int authEvent = 0; // 0 DocOpen, 1 EFOpen
    int length = 0;    // /Length as written (bits or bytes)
    CKeyRecord key;    // computed for V2 and AESV2 filters; the file key for AESV3
};

class CEncryption {
public:
    CEncryption();
    ~CEncryption();
    CEncryption(const CEncryption&) = delete;
    CEncryption& operator=(const CEncryption&) = delete;

    // Finds the /Encrypt entry of the trailer dictionaries (the one at trailerPosition first,
    // where a "trailer" keyword stands, then the others from the last one back, then the
    // cross-reference stream dictionaries), reads the handler and, for the standard handler,
    // derives the key from the password (user password, or owner password) and checks it.
    // Returns 0 when the file is not encrypted or the password opens it, -10 when it does not,
    // a positive value for the public-key handler. Raises -3 ("Can't find file ID", or a message
    // that names what cannot be decrypted) when the file is encrypted but cannot be opened.
    int Detect(CPDFDocument& document, Pos trailerPosition, const char* password);

    // Decrypts every encrypted stream of the image in place. image must be the document's image
    // (document.Text()), writable. starts are the object headers of the scan in file order; when
    // null, the headers are found here. Cross-reference streams, streams under the Identity
    // crypt filter and (when metadata is not encrypted) metadata streams stay as they are. A
    // stream whose crypt filter cannot be run raises -3; damaged AES data in one stream is
    // logged and what decrypts is kept. Runs once; later calls do nothing.
    //
    // The streams are found and checked, and everything logged, on the calling thread in file
    // order; the bulk of the decryption runs on the pool's threads (without one, on up to
    // settings::Threads() threads in all), each stream on its own, so the image and the log are
    // the same for any number of threads. A cancel seen meanwhile raises CCancelled once the
    // threads have stopped.
    void PrepareStreams(CPDFDocument& document, char* image,
                        const std::vector<CObjectStart>* starts = nullptr,
                        CWorkerPool* pool = nullptr);

    // Decrypts a string's bytes in place with the string key of the object. False (bytes
    // unchanged) when there is nothing to decrypt: not encrypted, Identity, the string belongs
    // to the encryption dictionary, a cross-reference stream or an object marked plain, or AES
    // data shorter than one block (it cannot be ciphertext). AES data that is damaged (bad
    // padding, not whole blocks) is logged and replaced by what decrypts.
    bool DecryptString(std::string& bytes, int number, int generation) const;
    // RC4 with the given key, in place.
    static void DecryptWithKey(std::string& bytes, const unsigned char* key, size_t keyLength);
    // The object key for strings (or streams) of the object: for RC4 and AESV2 the per-object
    // key, for AESV3 the file key itself. Empty when there is none.
    std::vector<unsigned char> ObjectKey(int number, int generation, bool forStreams) const;
    // The crypt filter method (CryptMethod) that strings (streams) use; kCryptNone when they
    // are not encrypted.
    int StreamMethod() const;
    int StringMethod() const;

    // Marks an object whose strings are stored plain although the document is encrypted: a
    // member of an object stream (the object stream was decrypted as a whole). DecryptString
    // leaves its strings as they are. Cross-reference streams are marked by PrepareStreams.
    void MarkPlainObject(int number, int generation);

    bool Encrypted() const { return encrypted_; }
    bool PublicKey() const { return publicKey_; }
    int V() const { return v_; }
    int R() const { return r_; }
    bool MetadataEncrypted() const { return metadataEncrypted_; }
    const CKeyRecord& DocumentKey() const { return documentKey_; }
    const std::vector<CCryptFilter>& CryptFilters() const { return filters_; }
    // The key that decrypts streams (strings); null when they are not encrypted.
    const CKeyRecord* StreamKey() const { return Current(streamFilter_); }
    const CKeyRecord* StringKey() const { return Current(stringFilter_); }
    // Streams decrypted by PrepareStreams, and those of them whose AES data was damaged.
    size_t DecryptedStreams() const { return decryptedStreams_; }
    size_t DamagedStreams() const { return damagedStreams_; }
    // The embedded file streams (number, generation) that PrepareStreams found encrypted under
    // a key the password did not give: their bytes are ciphertext, so they are left out.
    const std::vector<std::pair<int, int>>& LockedStreams() const { return lockedStreams_; }
    // False when the AES-256 /Perms entry did not decrypt to the permissions of /P (logged; the
    // document opens all the same).
    bool PermsMatch() const { return permsMatch_; }

private:
    // Which key a kind of data uses: the document key, a crypt filter, or none (Identity).
    static constexpr int kUseDocumentKey = -1;
    static constexpr int kUseNoKey = -2;
    static constexpr int kUseUnsupported = -3;
    const CKeyRecord* Current(int selector) const;
    int MethodOf(int selector) const;
    std::vector<unsigned char> KeyFor(int selector, int number, int generation) const;
    int SelectFilter(const std::string& name, const char* what) const;
    void ReadCryptFilters(CPDFDocument& document, const CDictionary& encrypt);
    int ReadStandardHandler(CPDFDocument& document, const CDictionary& encrypt,
                            const CDictionary* trailer, const char* password);
    // The password part of the standard handler: derives and checks the keys.
    int OpenStandardHandler(CPDFDocument& document, const CDictionary& encrypt,
                            const CDictionary* trailer, const char* password);
    int ReadAES256Handler(const CDictionary& encrypt, const char* password);
    // The expanded key for AES data under `key`: the file key's, expanded once, or `local`
    // set to the key. Null when the key cannot be used.
    const CAES* CipherFor(const std::vector<unsigned char>& key, CAES& local) const;
    void LockStream(int number, int generation);
    // Checks that no data we read needs a filter we cannot run; raises -3 otherwise.
    void CheckSelectedFilters() const;

    bool encrypted_ = false;
    bool publicKey_ = false;
    bool prepared_ = false;
    int v_ = 0;
    int r_ = 0;
    bool metadataEncrypted_ = true;
    CKeyRecord documentKey_;
    std::vector<CCryptFilter> filters_;
    int streamFilter_ = kUseDocumentKey;
    int stringFilter_ = kUseDocumentKey;
    int embeddedFilter_ = kUseDocumentKey; // /EFF: embedded files
    // Set when strings and streams are plain and only embedded files are encrypted, and the
    // password did not open them: those files are left out (LockedStreams).
    bool attachmentsLocked_ = false;
    std::vector<std::pair<int, int>> lockedStreams_;
    // The encryption dictionary's own object (its strings are never encrypted); -1 when direct.
    int encryptNumber_ = -1;
    int encryptGeneration_ = 0;
    size_t decryptedStreams_ = 0;
    size_t damagedStreams_ = 0;
    bool permsMatch_ = true;
    // The AES-256 file key, expanded (every object's data uses it), and the key it holds.
    std::unique_ptr<CAES> fileCipher_;
    std::vector<unsigned char> fileCipherKey_;
    std::unordered_set<uint64_t> plainObjects_; // number << 32 | generation
};

} // namespace PDFParser

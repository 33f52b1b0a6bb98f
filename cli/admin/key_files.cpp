#include "key_files.hpp"

#include "core/secret.hpp"
#include "failure.hpp"
#include "input.hpp"
#include "secrets.hpp"
#include "work_factor.hpp"

#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace klunortredi::admin {

namespace {

namespace ossl = csp::ossl;
using cli::ExitCode;
using cli::Failure;
using csp::Secret;

constexpr std::size_t largestFile = 1024 * 1024; // octets; a key with a long chain has a few thousand
constexpr std::string_view pemStart = "-----BEGIN ";
constexpr std::string_view encryptedStart = "-----BEGIN ENCRYPTED PRIVATE KEY";

using Sig = ossl::X509Sig;

/// The octets of a key file: PEM as it stands, Base64 taken off.
Secret readKeyFile(const std::string& path) {
    cli::Input input(path);
    const bool pem = input.peek(largestFile).find(pemStart) != std::string::npos;
    std::istream& stream = pem ? input.raw() : input.decoded();
    Secret octets(largestFile + 1);
    stream.read(octets.data(), static_cast<std::streamsize>(octets.size()));
    input.check();
    octets.resize(static_cast<std::size_t>(stream.gcount()));
    if (octets.empty() || octets.size() > largestFile) {
        throw Failure(ExitCode::input, "cannot read " + input.name(),
                      octets.empty() ? "it is empty" : "it is too large for a key file");
    }
    return octets;
}

[[noreturn]] void refusePassword(const std::string& path) {
    throw Failure(ExitCode::pin, "cannot open " + path, "the password is wrong, or the file is damaged");
}

Secret ask(cli::PinSource& password, const std::string& path) {
    return takeSecret(password.ask("Password of " + path + ": "));
}

/// Opens without a password when the file has none, which its maker may have written in two ways.
PfxContents open(const PfxFile& file, const std::string& path, cli::PinSource& password) {
    WorkBudget budget("cannot open " + path);
    if (password.fromTerminal()) {
        for (const Password& none : {Password(), Password("")}) {
            if (auto contents = file.open(none, budget)) {
                return *std::move(contents);
            }
        }
    }
    const Secret given = ask(password, path);
    auto contents = file.open(csp::view(given), budget);
    if (!contents) {
        refusePassword(path);
    }
    return *std::move(contents);
}

/// A traditional RSA key. OpenSSL asks for its password through this.
struct Question {
    cli::PinSource& password;
    const std::string& path;
    bool asked = false;
    std::exception_ptr failure; ///< must not cross OpenSSL's C code
};

int answer(char* buffer, int size, int /*writing*/, void* data) noexcept {
    auto& question = *static_cast<Question*>(data);
    try {
        question.asked = true;
        const Secret secret = ask(question.password, question.path);
        if (secret.size() > static_cast<std::size_t>(size)) {
            return -1;
        }
        std::memcpy(buffer, secret.data(), secret.size());
        return static_cast<int>(secret.size());
    } catch (...) {
        question.failure = std::current_exception();
        return -1;
    }
}

ossl::Pkcs8 decrypt(const X509_SIG* encrypted, const std::string& path, cli::PinSource& password) {
    WorkBudget("cannot take the private key").take(workOf(encryptionOf(encrypted)));
    const Secret given = ask(password, path);
    ossl::Pkcs8 key(PKCS8_decrypt(encrypted, given.data(), static_cast<int>(given.size())));
    if (!key) {
        refusePassword(path);
    }
    return key;
}

ossl::Bio memory(const Secret& octets) {
    return ossl::Bio(BIO_new_mem_buf(octets.data(), static_cast<int>(octets.size())));
}

ossl::Pkcs8 readPem(const Secret& octets, const std::string& path, cli::PinSource& password) {
    if (ossl::Pkcs8 plain(PEM_read_bio_PKCS8_PRIV_KEY_INFO(memory(octets).get(), nullptr, nullptr, nullptr)); plain) {
        return plain;
    }
    if (const Sig encrypted(PEM_read_bio_PKCS8(memory(octets).get(), nullptr, nullptr, nullptr)); encrypted) {
        return decrypt(encrypted.get(), path, password);
    }
    if (std::string_view(csp::view(octets)).find(encryptedStart) != std::string_view::npos) {
        return {}; // malformed: OpenSSL would go on to the next one, whose work nobody has estimated
    }
    Question question{password, path, false, nullptr};
    const ossl::Pkey key(PEM_read_bio_PrivateKey(memory(octets).get(), nullptr, answer, &question));
    if (question.failure) {
        std::rethrow_exception(question.failure);
    }
    if (!key && question.asked) {
        refusePassword(path);
    }
    return ossl::Pkcs8(key ? EVP_PKEY2PKCS8(key.get()) : nullptr);
}

/// Exactly one DER object, nothing behind it.
template <class Owner, class Decode>
Owner decodeAll(Decode decode, const Secret& octets) {
    const auto* const start = reinterpret_cast<const unsigned char*>(octets.data()); // NOLINT(*-reinterpret-cast)
    const unsigned char* next = start;
    Owner object(decode(nullptr, &next, static_cast<long>(octets.size())));
    return next == start + octets.size() ? std::move(object) : Owner();
}

ossl::Pkcs8 readDer(const Secret& octets, const std::string& path, cli::PinSource& password) {
    if (auto plain = decodeAll<ossl::Pkcs8>(d2i_PKCS8_PRIV_KEY_INFO, octets)) {
        return plain;
    }
    if (const auto encrypted = decodeAll<Sig>(d2i_X509_SIG, octets)) {
        return decrypt(encrypted.get(), path, password);
    }
    const auto key = decodeAll<ossl::Pkey>(d2i_AutoPrivateKey, octets);
    return ossl::Pkcs8(key ? EVP_PKEY2PKCS8(key.get()) : nullptr);
}

ossl::X509Ptr readCertificate(const std::string& path) {
    const std::string octets = cli::readSmall(path, largestFile, cli::certificateLabel);
    const auto* const start = reinterpret_cast<const unsigned char*>(octets.data()); // NOLINT(*-reinterpret-cast)
    const unsigned char* next = start;
    ossl::X509Ptr certificate(d2i_X509(nullptr, &next, static_cast<long>(octets.size())));
    if (!certificate || next != start + octets.size()) {
        throw Failure(ExitCode::input, "cannot read the certificate " + path, "this is not a certificate");
    }
    return certificate;
}

Identity readPair(const KeyFiles& files, const Secret& octets, cli::PinSource& password) {
    const ossl::ErrorMark mark;
    const bool pem = std::string_view(csp::view(octets)).find(pemStart) != std::string_view::npos;
    const ossl::Pkcs8 info = pem ? readPem(octets, files.file, password) : readDer(octets, files.file, password);
    if (!info) {
        throw Failure(ExitCode::input, "cannot read " + files.file, "this is no private key");
    }
    const ossl::X509Ptr certificate = readCertificate(files.certificate);
    Identity identity{decodePrivateKey(info.get()), {}, {}, 0};
    if (!belongsTo(certificate.get(), identity.key)) {
        throw Failure(ExitCode::service, "cannot import the key", "the certificate is of another key");
    }
    identity.certificate = encodeCertificate(certificate.get());
    return identity;
}

} // namespace

KeyFiles splitPair(KeyFiles files) {
    namespace fs = std::filesystem;
    if (!files.certificate.empty() || fs::exists(files.file)) {
        return files;
    }
    for (auto plus = files.file.find('+'); plus != std::string::npos; plus = files.file.find('+', plus + 1)) {
        const std::string key = files.file.substr(0, plus);
        const std::string certificate = files.file.substr(plus + 1);
        if (fs::exists(key) && fs::exists(certificate)) {
            return {key, certificate, files.key};
        }
    }
    return files;
}

Identity readIdentity(const KeyFiles& files, cli::PinSource& password) {
    if (!files.certificate.empty()) {
        return readPair(files, readKeyFile(files.file), password);
    }
    const auto pfx = PfxFile::parse(cli::readSmall(files.file, largestFile));
    if (!pfx) {
        throw Failure(ExitCode::input, "cannot read " + files.file, "this is no PKCS#12 file",
                      "a private key is imported with its certificate: container import KEY CERT");
    }
    return chooseIdentity(open(*pfx, files.file, password), files.key);
}

KeyFileCertificates readCertificates(const std::string& path, cli::PinSource& password) {
    const auto pfx = PfxFile::parse(cli::readSmall(path, largestFile));
    if (!pfx) {
        throw Failure(ExitCode::input, "cannot read " + path, "this is no PKCS#12 file");
    }
    const PfxContents contents = open(*pfx, path, password);
    KeyFileCertificates found;
    found.keys = contents.keys.size();
    for (const auto& bag : contents.certificates) {
        found.certificates.push_back(encodeCertificate(bag.object.get()));
    }
    return found;
}

} // namespace klunortredi::admin

#include "csp_admin/place.hpp"

#include <gmock/gmock.h>

#include <filesystem>

namespace admin_test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

Outcome exportOne(const Place& place, Words words = {}) {
    words.insert(words.begin(), {"export", "one"});
    words.insert(words.end(), {"--pin-file", "pin.txt", "--password-file", "password.txt"});
    return place.admin(words);
}

struct Kind {
    const char* name;
    Words algorithm;
    friend void PrintTo(const Kind& value, std::ostream* out) { *out << value.name; }
};

class ExportOfKey : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        place_.makeKey("one", GetParam().algorithm);
        place_.mustImport({"one.key", "one.pem", "--exportable"});
        const Outcome exporting = exportOne(place_);
        ASSERT_EQ(exporting.exit, 0) << exporting.err;
    }

    Place place_;
};

TEST_P(ExportOfKey, IsReadByOpensslAsTheSameKey) {
    place_.openssl().must(
        {"pkcs12", "-in", "one.p12", "-passin", "file:password.txt", "-nodes", "-nocerts", "-out", "back.key"});
    for (const char* key : {"one.key", "back.key"}) {
        place_.openssl().must({"pkey", "-in", key, "-pubout", "-out", std::string(key) + ".pub"});
    }
    EXPECT_EQ(place_.folder().read("one.key.pub"), place_.folder().read("back.key.pub"));
    EXPECT_NE(place_.openssl().run({"pkcs12", "-in", "one.p12", "-passin", "pass:other", "-noout"}).exit, 0);
}

TEST_P(ExportOfKey, IsReadByCerttool) {
    if (!installed("certtool")) {
        GTEST_SKIP() << "certtool is not installed";
    }
    const Outcome info =
        place_.tool({"certtool", "--p12-info", "--inder", "--infile", "one.p12", "--password", "secret"});
    EXPECT_EQ(info.exit, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("BEGIN CERTIFICATE"));
    const auto key = info.out.find("-----BEGIN ENCRYPTED PRIVATE KEY-----");
    ASSERT_NE(key, std::string::npos) << info.out;
    place_.folder().write("encrypted.key", info.out.substr(key));
    const auto keyId = [&](const Words& words) {
        Words command{"certtool", "--key-id"};
        command.insert(command.end(), words.begin(), words.end());
        return place_.tool(command).out;
    };
    EXPECT_THAT(keyId({"--load-privkey", "one.key"}), Not(IsEmpty()));
    EXPECT_EQ(keyId({"--load-privkey", "encrypted.key", "--password", "secret"}), keyId({"--load-privkey", "one.key"}));
}

TEST_P(ExportOfKey, ComesBackAndSigns) {
    const Outcome importing = place_.import({"one.p12", "--name", "again"});
    ASSERT_EQ(importing.exit, 0) << importing.err;
    EXPECT_THAT(place_.signingProblem("Signer one"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExportOfKey,
                         testing::Values(Kind{"Gost256", {"gost2012_256", "-pkeyopt", "paramset:A"}},
                                         Kind{"Gost512", {"gost2012_512", "-pkeyopt", "paramset:A"}},
                                         Kind{"Rsa", {"rsa:2048"}}),
                         [](const auto& kind) { return kind.param.name; });

TEST(Export, RefusesAKeyThatWasNotMadeExportable) {
    const Place place;
    place.makeKey("one");
    place.mustImport({"one.key", "one.pem"});
    const Outcome exporting = exportOne(place);
    EXPECT_EQ(exporting.exit, 4);
    EXPECT_THAT(exporting.err, HasSubstr("not made exportable"));
    EXPECT_FALSE(place.folder().has("one.p12"));
}

class ExportOfOne : public testing::Test {
protected:
    ExportOfOne() {
        place_.makeKey("one");
        place_.mustImport({"one.key", "one.pem", "--exportable"});
    }
    Place place_;
};

TEST_F(ExportOfOne, WritesAFileForTheOwnerAlone) {
    ASSERT_EQ(exportOne(place_).exit, 0);
    EXPECT_EQ(std::filesystem::status(place_.folder() / "one.p12").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ExportOfOne, KeepsAnExistingFileUnlessForced) {
    place_.folder().write("one.p12", "old");
    EXPECT_EQ(exportOne(place_).exit, 3);
    EXPECT_EQ(place_.folder().read("one.p12"), "old");
    EXPECT_EQ(exportOne(place_, {"--force"}).exit, 0);
    EXPECT_NE(place_.folder().read("one.p12"), "old");
}

TEST_F(ExportOfOne, WithAWrongPinWritesNothingAndCounts) {
    const Outcome exporting =
        place_.admin({"export", "one", "--pin-file", "wrong.txt", "--password-file", "password.txt"});
    EXPECT_EQ(exporting.exit, 6);
    EXPECT_THAT(exporting.err, HasSubstr("9 tries left"));
    EXPECT_FALSE(place_.folder().has("one.p12"));
}

TEST_F(ExportOfOne, WritesPemWhenAsked) {
    ASSERT_EQ(exportOne(place_, {"--pem", "--out", "one.pem12"}).exit, 0);
    EXPECT_THAT(place_.folder().read("one.pem12"), testing::StartsWith("-----BEGIN PKCS12-----\n"));
    EXPECT_EQ(place_.import({"one.pem12", "--name", "again"}).exit, 0);
}

TEST_F(ExportOfOne, WritesToStandardOutput) {
    const Outcome exporting = exportOne(place_, {"--out", "-"});
    ASSERT_EQ(exporting.exit, 0) << exporting.err;
    place_.folder().write("piped.p12", exporting.out);
    EXPECT_EQ(place_.import({"piped.p12"}).exit, 4) << "it carries the container's name, which is taken";
    EXPECT_EQ(exportOne(place_, {"--out", "-", "--json"}).exit, 2);
}

TEST_F(ExportOfOne, OfAContainerThatIsNotThereSaysSo) {
    EXPECT_EQ(place_.admin({"export", "two", "--pin-file", "pin.txt"}).exit, 1);
}

} // namespace
} // namespace admin_test

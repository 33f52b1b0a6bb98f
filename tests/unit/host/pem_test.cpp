#include "orvik/plugin/crypto/tools.hpp"

#include <gtest/gtest.h>

namespace {

using orvik::plugin::crypto::tools::normalizePEM;

TEST(NormalizePem, StripsArmourAndWhiteSpace) {
    EXPECT_EQ(normalizePEM("-----BEGIN CERTIFICATE-----\r\nMIIB\r\nszCC\r\n-----END CERTIFICATE-----\r\n"), "MIIBszCC");
    EXPECT_EQ(normalizePEM("-----BEGIN CMS-----\nMIIB\n-----END CMS-----\n"), "MIIB");
}

TEST(NormalizePem, LeavesBareBase64ButItsWhiteSpace) {
    EXPECT_EQ(normalizePEM("MII\nBsz CC==\n"), "MIIBszCC==");
    EXPECT_EQ(normalizePEM(""), "");
}

TEST(NormalizePem, LeavesOutTextBeforeTheArmour) {
    EXPECT_EQ(normalizePEM("Bag Attributes\n    friendlyName: a-b\n-----BEGIN CERTIFICATE-----\nMIIB\n"
                           "-----END CERTIFICATE-----\ntrailing"),
              "MIIB");
}

TEST(NormalizePem, PrefersTheCertificateToWhatStandsBeforeIt) {
    EXPECT_EQ(normalizePEM("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"
                           "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"),
              "MIIB");
    EXPECT_EQ(normalizePEM("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"
                           "-----BEGIN X509 CERTIFICATE-----\nMIIB\n-----END X509 CERTIFICATE-----\n"),
              "MIIB");
}

TEST(NormalizePem, TakesTheFirstOfSeveralCertificates) {
    EXPECT_EQ(normalizePEM("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
                           "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n"),
              "MIIB");
}

TEST(NormalizePem, TakesTheRestWhenTheEndLineIsMissing) {
    EXPECT_EQ(normalizePEM("-----BEGIN CERTIFICATE-----\nMIIB\nszCC"), "MIIBszCC");
    EXPECT_EQ(normalizePEM("-----BEGIN CERTIFICATE-----"), "");
}

} // namespace

#include "environment.hpp"
#include "net/error.hpp"
#include "proxy.hpp"
#include "url.hpp"

#include <gmock/gmock.h>

namespace {

using klunortredi::net::NetworkError;
using klunortredi::net::proxyFor;
using klunortredi::net::readUrl;
using net_test::Variable;

TEST(UrlReader, ReadsSchemeHostAndPort) {
    const auto plain = readUrl("http://Example.org");
    EXPECT_FALSE(plain.secure);
    EXPECT_EQ(plain.host, "example.org");
    EXPECT_EQ(plain.port, "");
    const auto full = readUrl("HTTPS://[2001:db8::1]:8443/a/b?c#d");
    EXPECT_TRUE(full.secure);
    EXPECT_EQ(full.host, "[2001:db8::1]");
    EXPECT_EQ(full.port, "8443");
}

TEST(UrlReader, RefusesWhatReadersUnderstandDifferently) {
    for (const std::string url : {"",
                                  "example.org",
                                  "ftp://example.org/",
                                  "file:///etc/passwd",
                                  "ldap://example.org/",
                                  "http:/example.org",
                                  "http://",
                                  "http:///path",
                                  "http://?x",
                                  "http://user@example.org/",
                                  "http://user:word@example.org/",
                                  "http://public.example@127.0.0.1/",
                                  "http://127.0.0.1\\@public.example/",
                                  "http://exam ple.org/",
                                  "http://example.org/\r\nHost: other",
                                  "http://example.org/\tx",
                                  "http://example.org/\x7f",
                                  "http://ex\xC3\xA4mple.org/",
                                  "http://example.org:0/",
                                  "http://example.org:65536/",
                                  "http://example.org:/",
                                  "http://example.org:80x/",
                                  "http://example.org:+80/",
                                  "http://exa%6dple.org/",
                                  "http://[::1/",
                                  "http://::1/",
                                  "http://[::1%25eth0]/",
                                  "http://a,b/",
                                  "http://example.org/\"",
                                  "http://example.org/{a}"}) {
        EXPECT_THROW(readUrl(url), NetworkError) << url;
    }
    EXPECT_THROW(readUrl("http://example.org/" + std::string(5000, 'x')), NetworkError);
    EXPECT_THROW(readUrl(std::string("http://example.org/\0x", 21)), NetworkError);
}

TEST(Proxy, ComesFromTheEnvironmentByScheme) {
    const auto plain = readUrl("http://example.org/");
    const auto secure = readUrl("https://example.org/");
    EXPECT_EQ(proxyFor(plain), "");
    const Variable http("http_proxy", "http://proxy:1");
    const Variable https("HTTPS_PROXY", "http://proxy:2");
    EXPECT_EQ(proxyFor(plain), "http://proxy:1");
    EXPECT_EQ(proxyFor(secure), "http://proxy:2");
    ::unsetenv("http_proxy");
    const Variable fromClient("HTTP_PROXY", "http://attacker:3");
    EXPECT_EQ(proxyFor(plain), "");
    const Variable all("all_proxy", "http://proxy:4");
    EXPECT_EQ(proxyFor(plain), "http://proxy:4");
}

TEST(Proxy, IsNotUsedForListedHosts) {
    const Variable proxy("http_proxy", "http://proxy:1");
    const Variable none("no_proxy", "example.org, .internal 10.0.0.0/8,192.168.1.1");
    for (const char* url : {"http://example.org/", "http://a.example.org/", "http://EXAMPLE.org./",
                            "http://x.internal/", "http://internal/", "http://10.1.2.3/", "http://192.168.1.1/"}) {
        EXPECT_EQ(proxyFor(readUrl(url)), "") << url;
    }
    for (const char* url : {"http://example.com/", "http://badexample.org/", "http://8.8.8.8/", "http://11.0.0.1/"}) {
        EXPECT_EQ(proxyFor(readUrl(url)), "http://proxy:1") << url;
    }
    const Variable every("no_proxy", "*");
    EXPECT_EQ(proxyFor(readUrl("http://8.8.8.8/")), "");
}

} // namespace

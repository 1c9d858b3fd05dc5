// The one rule on registry addresses: https:// anywhere, plain http:// only to this machine.
#ifndef _WIN32
#include <arpa/inet.h>
#endif
#include <cstring>

#include <gtest/gtest.h>

#include "services/registry_address.h"
#include "utils/platform.h"

namespace orsanel {
namespace {

TEST(RegistryAddress, AcceptsHttpsAnywhereAndHttpOnlyToLoopback)
{
    for (const char* url : {"https://api.insee.fr/api-sirene/3.11", "HTTPS://proxy.example:8443/x",
                            "https://10.0.0.5/siret", "http://127.0.0.1:8080/api-sirene/3.11/siret",
                            "http://127.3.4.5/x", "http://localhost:1234/x", "http://LocalHost/x",
                            "http://[::1]:8080/x", "http://user@127.0.0.1:80/x"})
        EXPECT_EQ(RegistryAddress::refusal(url, "l'API Sirene"), "") << url;
}

TEST(RegistryAddress, RefusesClearTextToOtherHostsAndOtherSchemes)
{
    const std::string rule =
        " : seules les adresses https:// sont acceptees, ou http:// vers cette machine (localhost, 127.0.0.1, [::1]).";
    EXPECT_EQ(RegistryAddress::refusal("http://api.insee.fr/api-sirene/3.11/siret", "l'API Sirene"),
              "Adresse de l'API Sirene refusee (http://api.insee.fr)" + rule);
    EXPECT_EQ(RegistryAddress::refusal("http://user:secret@192.168.1.2:8080/x", "l'API BODACC"),
              "Adresse de l'API BODACC refusee (http://192.168.1.2)" + rule);
    for (const char* url : {"http://127.0.0.1.example.com/x", "http://evil.example/x#@127.0.0.1",
                            "http://127.0.0.1@evil.example/x", "http://[::2]/x", "http://0.0.0.0/x",
                            "http://128.0.0.1/x", "ftp://127.0.0.1/x", "file:///etc/passwd"})
        EXPECT_NE(RegistryAddress::refusal(url, "l'API Sirene"), "") << url;
    EXPECT_EQ(RegistryAddress::refusal("not a url at all", "l'API Sirene"), "Adresse de l'API Sirene invalide" + rule);
}

TEST(RegistryAddress, LoopbackHosts)
{
    EXPECT_TRUE(RegistryAddress::is_loopback_host("127.0.0.1"));
    EXPECT_TRUE(RegistryAddress::is_loopback_host("127.255.255.254"));
    EXPECT_TRUE(RegistryAddress::is_loopback_host("[::1]"));
    EXPECT_TRUE(RegistryAddress::is_loopback_host("::1"));
    EXPECT_TRUE(RegistryAddress::is_loopback_host("LOCALHOST"));
    EXPECT_FALSE(RegistryAddress::is_loopback_host("127.1"));  // not dotted-quad: refused rather than guessed
    EXPECT_FALSE(RegistryAddress::is_loopback_host("localhost.example"));
    EXPECT_FALSE(RegistryAddress::is_loopback_host("10.0.0.1"));
    EXPECT_FALSE(RegistryAddress::is_loopback_host(""));
}

TEST(RegistryAddress, NumericAddressesAreReadAsTheSystemReadsThem)
{
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},         {"127.255.255.254", true},  {"127.1", false},
        {"127.0.0.01", false},       {"127.0.0.256", false},     {"127.0.0.1.", false},
        {" 127.0.0.1", false},       {"126.0.0.1", false},       {"1270.0.0.1", false},
        {"::1", true},               {"0:0:0:0:0:0:0:1", true},  {"0000:0000::0001", true},
        {"::0.0.0.1", true},         {"::ffff:127.0.0.1", false}, {"1::", false},
        {"::", false},               {":::1", false},            {"::1::", false},
        {"1:2:3:4:5:6:7:8:9", false}, {"::00001", false},        {"::g", false},
        {"1:2:3:4:5:6:7::", false},  {"::1:", false},            {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RegistryAddress::is_loopback_host(c.host), c.loopback) << c.host;
#ifndef _WIN32
        // The system's own reading, which this one replaces.
        in_addr v4{};
        in6_addr v6{};
        bool system_says = false;
        if (inet_pton(AF_INET, c.host, &v4) == 1) system_says = (ntohl(v4.s_addr) >> 24) == 127;
        else if (inet_pton(AF_INET6, c.host, &v6) == 1) system_says = std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
        EXPECT_EQ(RegistryAddress::is_loopback_host(c.host), system_says) << c.host;
#endif
    }
}

TEST(RegistryAddress, ResolveTakesTheVariableWhenSet)
{
    platform::unset_env("ORSANEL_TEST_REGISTRY_URL");
    EXPECT_EQ(RegistryAddress::resolve("ORSANEL_TEST_REGISTRY_URL", "https://a.example/x/"), "https://a.example/x");
    platform::set_env("ORSANEL_TEST_REGISTRY_URL", " http://127.0.0.1:1/y/ ");
    EXPECT_EQ(RegistryAddress::resolve("ORSANEL_TEST_REGISTRY_URL", "https://a.example/x"), "http://127.0.0.1:1/y");
    platform::set_env("ORSANEL_TEST_REGISTRY_URL", "");
    EXPECT_EQ(RegistryAddress::resolve("ORSANEL_TEST_REGISTRY_URL", "https://a.example/x"), "https://a.example/x");
    platform::unset_env("ORSANEL_TEST_REGISTRY_URL");
}

}  // namespace
}  // namespace orsanel

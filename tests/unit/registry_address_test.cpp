// The one rule on registry addresses: https:// anywhere, plain http:// only to this machine.
#include <cstdlib>

#include <gtest/gtest.h>

#include "services/registry_address.h"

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

TEST(RegistryAddress, ResolveTakesTheVariableWhenSet)
{
    unsetenv("ORSANEL_TEST_REGISTRY_URL");
    EXPECT_EQ(RegistryAddress::resolve("ORSANEL_TEST_REGISTRY_URL", "https://a.example/x/"), "https://a.example/x");
    setenv("ORSANEL_TEST_REGISTRY_URL", " http://127.0.0.1:1/y/ ", 1);
    EXPECT_EQ(RegistryAddress::resolve("ORSANEL_TEST_REGISTRY_URL", "https://a.example/x"), "http://127.0.0.1:1/y");
    setenv("ORSANEL_TEST_REGISTRY_URL", "", 1);
    EXPECT_EQ(RegistryAddress::resolve("ORSANEL_TEST_REGISTRY_URL", "https://a.example/x"), "https://a.example/x");
    unsetenv("ORSANEL_TEST_REGISTRY_URL");
}

}  // namespace
}  // namespace orsanel

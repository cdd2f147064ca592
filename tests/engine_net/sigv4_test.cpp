// The signer against the published S3 Signature Version 4 examples (the
// example account's documented requests and their documented signatures).

#include <gtest/gtest.h>

#include "engine/io/crypto.h"
#include "engine/net/sigv4.h"

namespace {

using eng::sigv4::Request;

const eng::sigv4::Credentials kExample{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};

TEST(SigV4, PublishedS3Examples) {
    struct Row {
        const char* what;
        Request req;
        const char* signedHeaders;
        const char* signature;
    };
    Request get;
    get.method = "GET";
    get.host = "examplebucket.s3.amazonaws.com";
    get.path = "/test.txt";
    get.headers = {{"Range", "bytes=0-9"},
                   {"x-amz-content-sha256", eng::sigv4::kEmptyPayloadHash},
                   {"x-amz-date", "20130524T000000Z"}};

    Request put;
    put.method = "PUT";
    put.host = "examplebucket.s3.amazonaws.com";
    put.path = "/test$file.text";
    put.payloadHash = eng::crypto::sha256Hex("Welcome to Amazon S3.");
    put.headers = {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                   {"x-amz-date", "20130524T000000Z"},
                   {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                   {"x-amz-content-sha256", put.payloadHash}};

    Request list;
    list.method = "GET";
    list.host = "examplebucket.s3.amazonaws.com";
    list.path = "/";
    list.query = {{"max-keys", "2"}, {"prefix", "J"}};
    list.headers = {{"x-amz-content-sha256", eng::sigv4::kEmptyPayloadHash}, {"x-amz-date", "20130524T000000Z"}};

    const Row rows[] = {
        {"GET object with a range", get, "host;range;x-amz-content-sha256;x-amz-date",
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"PUT object with a storage class", put, "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        {"list with max-keys and prefix", list, "host;x-amz-content-sha256;x-amz-date",
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(eng::sigv4::signature(row.req, kExample, "us-east-1"), row.signature) << row.what;
        std::string expectAuth = std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
                                             "aws4_request,SignedHeaders=") +
                                 row.signedHeaders + ",Signature=" + row.signature;
        EXPECT_EQ(eng::sigv4::authorization(row.req, kExample, "us-east-1"), expectAuth) << row.what;
    }
    // The documented canonical form of the PUT: "$" encoded in the path.
    EXPECT_NE(eng::sigv4::canonicalRequest(put).find("\n/test%24file.text\n"), std::string::npos);
}

TEST(SigV4, EncodingAndDate) {
    EXPECT_EQ(eng::sigv4::uriEncode("a b+c$d~e/f", false), "a%20b%2Bc%24d~e/f");
    EXPECT_EQ(eng::sigv4::uriEncode("a/b", true), "a%2Fb");
    EXPECT_EQ(eng::sigv4::uriEncode("\xc3\xa9", true), "%C3%A9");
    EXPECT_EQ(eng::sigv4::canonicalQuery({{"prefix", "a b"}, {"list-type", "2"}, {"continuation-token", "x+y/z="}}),
              "continuation-token=x%2By%2Fz%3D&list-type=2&prefix=a%20b");
    EXPECT_EQ(eng::sigv4::amzDate(1369353600), "20130524T000000Z");
}

}  // namespace

/*
 * Tests the HTTP client request and response streams, first on in-memory channels and then over
 * real loopback connections. Memory tests attach an HTTPMemoryChannel with SetChannel. They either
 * feed raw response text and check the body, the error, the finish state and how many input bytes
 * were left unread, or they collect the exact bytes a request puts out. Loopback tests open a
 * Connection, plain or TLS, and run transact to send a request and read its whole answer on the
 * same socket, against nginx or a scripted RawHttpPeer, often comparing bodies by SHA-256.
 * Response streams are driven as ReceiveHead and then reads; request streams as writes and then
 * Finish.
 */
#include "net/http/HTTPError.h"
#include "net/http/HTTPMessage.h"
#include "net/http/HTTPStreams.h"
#include "net/transport/TCPClient.h"
#include "tests/net/http/raw_http_peer.h"
#include "tests/support/TableRow.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <functional>
#include <openssl/evp.h>
#include <random>
#include <sstream>

using namespace nVorn;
using namespace rawhttp;

namespace
{

using Request = HTTPClientRequest<TLS_Encryption, NoCompression>;
using Response = HTTPClientResponse<TLS_Encryption, NoCompression>;
using TlsClient = TCPClient<Packet, TLS_Encryption, NoCompression>;
using SocketType = TlsClient::SocketType;

constexpr std::uint32_t kLoopback = 0x7F000001;

// Sets the streams' receive time-out for the life of the object.
class ReceiveTimeout
{
public:
    // Saves the value in force before replacing it, so sequential or nested instances each put
    // back what they found.
    explicit ReceiveTimeout(std::uint32_t ms) : m_old(HTTP::ReceiveTimeoutMs())
    {
        HTTP::SetReceiveTimeoutMs(ms);
    }
    // Restoring in the destructor keeps a short time-out from leaking into later tests, even when
    // an ASSERT leaves the test early.
    ~ReceiveTimeout() { HTTP::SetReceiveTimeoutMs(m_old); }

private:
    // Value in force at construction, put back by the destructor.
    std::uint32_t m_old;
};

using testsupport::sha256Hex;

// Deterministic bytes: the same count and seed always give the same string, so hashes and failure
// output are reproducible. Each byte is the low 8 bits of one 32-bit generator output.
std::string randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Reads until the stream is no longer ok; bounded.
template <class Stream> std::string readBody(Stream& stream)
{
    std::ostringstream out;
    // The cap of 1 << 20 reads stops the loop if a broken stream keeps reporting Ok without
    // ending; normal bodies end when Ok turns false after the last piece or an error.
    for (int i = 0; i < (1 << 20) && stream.Ok(); ++i)
        stream.Read(out);
    return out.str();
}

// Filler of 'a' bytes, used to reach exact sizes in the framing rows.
std::string pad(std::size_t count)
{
    return std::string(count, 'a');
}

// ---- receiving from memory -------------------------------------------------

const std::string kOk = "HTTP/1.1 200 OK\r\n";
// Head of a chunked 200 answer; rows append chunk lines directly after its blank line.
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";

// One framing case. input is everything the channel will deliver, error is the code Error() must
// equal after reading, and body is what readBody must collect. Only the size of rest is checked,
// against the channel's unread count, so it must hold exactly as many bytes as the stream should
// leave behind.
struct FramingRow : testsupport::Row
{
    std::string input;
    int error;
    std::string body;
    std::string rest = "";                         // bytes the stream must leave unread
    bool peerStaysOpen = false;                    // the peer stops sending instead of closing
    HTTPRequest::Method method = HTTPRequest::GET; // of the request answered
    // When the name is not empty, GetHeader of that name must return the value after the body is
    // read, which is how trailers are checked.
    std::pair<std::string, std::string> header = {"", ""};
};

class ResponseFramingTest : public ::testing::TestWithParam<FramingRow>
{
};

TEST_P(ResponseFramingTest, BodyErrorAndWhatIsLeft)
{
    const auto& row = GetParam();
    HTTPResponse response;
    // The flag makes the channel's end behave like a peer that stops sending rather than one that
    // closes; in the rows this turns a truncated body's error from 5 into 1.
    HTTPMemoryChannel channel(row.input, row.peerStaysOpen);
    Response stream(response, nullptr);
    stream.SetChannel(&channel);
    // Set before ReceiveHead, because an answer to HEAD has no body whatever its length header
    // says.
    stream.SetRequestMethod(row.method);
    stream.ReceiveHead();
    EXPECT_EQ(readBody(stream), row.body);
    EXPECT_EQ(stream.Error(), HTTP::MakeError(row.error)) << stream.Error().message();
    // Finished and error-free must coincide: a row with any nonzero error expects the stream not
    // to be finished.
    EXPECT_EQ(stream.IsFinished(), row.error == 0);
    // Comparing the unread count proves the stream consumed exactly its own message, leaving the
    // next response (NEXT in many rows) intact for a following reader.
    EXPECT_EQ(channel.Unread(), row.rest.size());
    if (!row.header.first.empty())
    {
        EXPECT_EQ(response.GetHeader(row.header.first), row.header.second);
    }
}

// Row builders take the row by value and return a changed copy, so a braced FramingRow can be
// wrapped inline in the Values list.
FramingRow withMethod(FramingRow row, HTTPRequest::Method method)
{
    row.method = method;
    return row;
}

// Marks the channel's end as a peer that stops sending; all other fields are kept.
FramingRow stayingOpen(FramingRow row)
{
    row.peerStaysOpen = true;
    return row;
}

FramingRow withHeader(FramingRow row, std::string name, std::string value)
{
    row.header = {std::move(name), std::move(value)};
    return row;
}

// In these rows 0 means a complete message, 1 one left unfinished by a stalled peer, 5 one cut
// short by the close, 3 a malformed status, protocol or chunk size, and 2 a head, trailer section
// or stalled chunk-size line reaching 8192 bytes. Sizes: kOk is 17 bytes and the X line adds 3,
// plus 4 for the line ends, so head_of_8191_bytes is exactly 8191 and passes, while
// head_without_end has 9020 bytes and leaves 828. Hex: 1a is 26, 00A is 10, 2710 is 10000, and the
// 17-digit size is 2^64.
INSTANTIATE_TEST_SUITE_P(
    Content, ResponseFramingTest,
    ::testing::Values(
        FramingRow{"length_body_leaves_the_next_response", kOk + "Content-Length: 5\r\n\r\nhelloNEXT", 0,
                   "hello", "NEXT"},
        FramingRow{"length_body_cut_short_by_the_close", kOk + "Content-Length: 10\r\n\r\nhello", 5, "hello"},
        stayingOpen(FramingRow{"length_body_from_a_peer_that_stopped",
                               kOk + "Content-Length: 10\r\n\r\nhello", 1, "hello"}),
        FramingRow{"zero_length_has_no_body", kOk + "Content-Length: 0\r\n\r\nNEXT", 0, "", "NEXT"},
        // an unreadable length counts as 0, and a body that has a length header never runs to the close
        FramingRow{"unreadable_length_has_no_body", kOk + "Content-Length: abc\r\n\r\nNEXT", 0, "", "NEXT"},
        FramingRow{"identity_coding_without_length_has_no_body",
                   kOk + "Transfer-Encoding: Identity\r\n\r\nNEXT", 0, "", "NEXT"},
        // Without length or chunks a response body runs to the close; it
        // used to be dropped as if there were none.
        FramingRow{"body_without_length_runs_to_the_close", kOk + "Server: x\r\n\r\nall of it", 0,
                   "all of it"},
        stayingOpen(FramingRow{"body_to_the_close_from_a_peer_that_stopped", kOk + "\r\nsome of it", 1,
                               "some of it"}),
        withMethod(FramingRow{"answer_to_head_has_no_body_despite_its_length",
                              kOk + "Content-Length: 5\r\n\r\nNEXT", 0, "", "NEXT"},
                   HTTPRequest::HEAD),
        withMethod(FramingRow{"answer_to_head_does_not_read_to_the_close", kOk + "\r\nNEXT", 0, "", "NEXT"},
                   HTTPRequest::HEAD),
        FramingRow{"no_content_has_no_body", "HTTP/1.1 204 No Content\r\n\r\nNEXT", 0, "", "NEXT"},
        FramingRow{"not_modified_has_no_body_despite_its_length",
                   "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\nNEXT", 0, "", "NEXT"},
        FramingRow{"informational_answer_has_no_body", "HTTP/1.1 100 Continue\r\n\r\nNEXT", 0, "", "NEXT"},
        FramingRow{"chunks_leave_the_next_response", kChunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nNEXT",
                   0, "hello world", "NEXT"},
        FramingRow{"chunk_extension_is_ignored", kChunked + "1a;ext=1\r\n" + pad(26) + "\r\n0\r\n\r\n", 0,
                   pad(26)},
        FramingRow{"upper_case_hex_and_leading_zeros", kChunked + "00A\r\n0123456789\r\n0\r\n\r\n", 0,
                   "0123456789"},
        FramingRow{"spaces_around_the_size", kChunked + " 5 \r\nhello\r\n0\r\n\r\n", 0, "hello"},
        FramingRow{"coding_name_in_capitals", kOk + "Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                   0, "abc"},
        FramingRow{"chunk_larger_than_a_piece", kChunked + "2710\r\n" + pad(10000) + "\r\n0\r\n\r\n", 0,
                   pad(10000)},
        // A chunk size that is not hex used to be read as 4294967295 and waited for.
        FramingRow{"chunk_size_with_letters_is_corrupt", kChunked + "zz\r\nNEXT", 3, "", "NEXT"},
        FramingRow{"chunk_size_with_a_tail_is_corrupt", kChunked + "5x\r\nhello\r\n0\r\n\r\n", 3, "",
                   "hello\r\n0\r\n\r\n"},
        FramingRow{"empty_chunk_size_is_corrupt", kChunked + "\r\nhello", 3, "", "hello"},
        FramingRow{"extension_without_size_is_corrupt", kChunked + ";a=b\r\nx", 3, "", "x"},
        FramingRow{"negative_chunk_size_is_corrupt", kChunked + "-1\r\nx", 3, "", "x"},
        FramingRow{"tab_after_the_size_is_corrupt", kChunked + "5\t\r\nhello", 3, "", "hello"},
        FramingRow{"chunk_size_beyond_64_bits_is_corrupt", kChunked + "10000000000000000\r\nx", 3, "", "x"},
        FramingRow{"huge_hex_size_reads_what_there_is", kChunked + "ffffffff\r\nabc", 5, "abc"},
        stayingOpen(FramingRow{"chunk_size_line_of_8192_bytes", kChunked + std::string(8192, '1'), 2, ""}),
        FramingRow{"chunk_size_line_of_8192_bytes_then_the_close", kChunked + std::string(8192, '1'), 5, ""},
        FramingRow{"chunk_cut_short_by_the_close", kChunked + "a\r\nhello", 5, "hello"},
        stayingOpen(FramingRow{"chunk_from_a_peer_that_stopped", kChunked + "a\r\nhello", 1, "hello"}),
        FramingRow{"last_chunk_missing", kChunked + "5\r\nhello\r\n", 5, "hello"},
        withHeader(FramingRow{"trailers_join_the_headers",
                              kChunked +
                                  "3\r\nabc\r\n0\r\nX-Checksum: abc\r\nno colon\r\nEtag : \"t\" \r\n\r\nNEXT",
                              0, "abc", "NEXT"},
                   "etag", "\"t\""),
        withHeader(
            FramingRow{
                "trailer_replaces_a_header_of_the_head",
                kOk + "Transfer-Encoding: chunked\r\nX-Sum: head\r\n\r\n0\r\nx-sum: trailer\r\n\r\n", 0, ""},
            "x-sum", "trailer"),
        FramingRow{"trailers_of_8192_bytes", kChunked + "0\r\n" + "X: " + pad(8200) + "\r\n\r\n", 2, "",
                   pad(8200 + 3 - 8192) + "\r\n\r\n"},
        FramingRow{"trailers_cut_short_by_the_close", kChunked + "0\r\nX: 1\r\n", 5, ""},
        FramingRow{"head_of_8191_bytes", kOk + "X: " + pad(8191 - kOk.size() - 7) + "\r\n\r\n", 0, ""},
        FramingRow{"head_of_8192_bytes", kOk + "X: " + pad(8192 - kOk.size() - 7) + "\r\n\r\n", 2, ""},
        FramingRow{"head_without_end", kOk + "X: " + pad(9000), 2, "", pad(9000 + kOk.size() + 3 - 8192)},
        FramingRow{"head_cut_short_by_the_close", kOk + "Content-Length: 1", 5, ""},
        stayingOpen(FramingRow{"head_from_a_peer_that_stopped", kOk + "Content-Length: 1", 1, ""}),
        FramingRow{"nothing_at_all", "", 5, ""},
        FramingRow{"unknown_status_is_corrupt", "HTTP/1.1 418 I'm a teapot\r\nContent-Length: 1\r\n\r\nx", 3,
                   "", "x"},
        FramingRow{"other_protocol_is_corrupt", "SSH-2.0-OpenSSH_9.2\r\n\r\n", 3, ""}),
    testsupport::RowName());

// Checks what the head makes known before any body byte is read, and that the stream reports
// completion only on the read after the last byte.
TEST(ResponseStreamTest, LengthAndCodingAreKnownAfterTheHead)
{
    HTTPResponse response;
    HTTPMemoryChannel channel(kOk + "Content-Length: 12\r\n\r\nhello world!");
    Response stream(response, nullptr);
    stream.SetChannel(&channel);
    // Ok already holds before the head is read, so a fresh stream with a channel is usable.
    EXPECT_TRUE(stream.Ok());
    stream.ReceiveHead();
    EXPECT_TRUE(stream.HeadersReceived());
    EXPECT_EQ(stream.GetContentLength(), 12u);
    EXPECT_FALSE(stream.IsChunked());
    std::ostringstream out;
    // The 12-byte body fits in one piece, so a single Read returns all of it.
    EXPECT_EQ(stream.Read(out), 12u);
    EXPECT_EQ(channel.ExpectedLength(), 12u); // the socket's progress counters learn the total
    EXPECT_TRUE(stream.Ok());                 // the next read finds the body complete
    EXPECT_EQ(stream.Read(out), 0u);
    EXPECT_TRUE(stream.IsFinished());
    // BytesRead counts body bytes only; the head is not included.
    EXPECT_EQ(stream.BytesRead(), 12u);
    // a second head receive does nothing
    stream.ReceiveHead();
    // One stored header shows the repeated ReceiveHead neither parsed the head again nor appended
    // Content-Length a second time.
    EXPECT_EQ(response.GetHeaders().size(), 1u);
}

// The same 10000-byte body, framed by length, by one chunk of hex 2710 and by the close, must each
// come out as 4096 + 4096 + 1808, then a final read of 0 that ends the loop.
TEST(ResponseStreamTest, PiecesAreAtMost4096Bytes)
{
    const std::string body = randomBytes(10000, 1);
    for (const std::string& framed : {kOk + "Content-Length: 10000\r\n\r\n" + body,
                                      kChunked + "2710\r\n" + body + "\r\n0\r\n\r\n", kOk + "\r\n" + body})
    {
        HTTPResponse response;
        HTTPMemoryChannel channel(framed);
        Response stream(response, nullptr);
        stream.SetChannel(&channel);
        std::ostringstream out;
        std::vector<std::size_t> pieces;
        // The cap of 100 reads keeps a stream that never stops being Ok from hanging the test.
        for (int i = 0; i < 100 && stream.Ok(); ++i)
            pieces.push_back(stream.Read(out));
        EXPECT_EQ(out.str(), body);
        EXPECT_EQ(pieces, (std::vector<std::size_t>{4096, 4096, 1808, 0}));
    }
}

// pieces lists the return of each ReadSome call until Ok turns false, including the final 0; error
// is what Error() must equal afterwards.
struct ReadSomeRow : testsupport::Row
{
    std::string input;
    bool peerStaysOpen;
    std::vector<std::size_t> pieces; // what each ReadSome of at most 6000 bytes took
    int error;
};

class ReadSomeTest : public ::testing::TestWithParam<ReadSomeRow>
{
};

// A reader that writes each piece to disk takes as much as has arrived, up
// to what it asks for, and what arrived before a stall is never held back.
TEST_P(ReadSomeTest, TakesWhatHasArrivedUpToTheBound)
{
    const auto& row = GetParam();
    HTTPResponse response;
    HTTPMemoryChannel channel(row.input, row.peerStaysOpen);
    Response stream(response, nullptr);
    stream.SetChannel(&channel);
    std::ostringstream out;
    std::vector<std::size_t> pieces;
    // The bound of 6000 is above Read's 4096 piece size. Length and close-delimited bodies take
    // 6000 then 4000, while chunked bodies still arrive as 4096, 4096, 1808.
    for (int i = 0; i < 100 && stream.Ok(); ++i)
        pieces.push_back(stream.ReadSome(out, 6000));
    EXPECT_EQ(pieces, row.pieces);
    EXPECT_EQ(stream.Error(), HTTP::MakeError(row.error)) << stream.Error().message();
    // BytesRead must match what was written out, including bytes handed over before an error.
    EXPECT_EQ(stream.BytesRead(), out.str().size());
}

// The stall and close rows both hand over the 5 bytes of hello before failing; they differ only in
// the expected error, 1 versus 5.
INSTANTIATE_TEST_SUITE_P(Framings, ReadSomeTest,
                         ::testing::Values(ReadSomeRow{"length_body_in_pieces_of_the_bound",
                                                       kOk + "Content-Length: 10000\r\n\r\n" + pad(10000),
                                                       false,
                                                       {6000, 4000, 0},
                                                       0},
                                           ReadSomeRow{"body_to_the_close_in_pieces_of_the_bound",
                                                       kOk + "\r\n" + pad(10000),
                                                       false,
                                                       {6000, 4000, 0},
                                                       0},
                                           ReadSomeRow{"chunked_body_as_with_read",
                                                       kChunked + "2710\r\n" + pad(10000) + "\r\n0\r\n\r\n",
                                                       false,
                                                       {4096, 4096, 1808, 0},
                                                       0},
                                           ReadSomeRow{"what_came_before_a_stall_is_handed_over",
                                                       kOk + "Content-Length: 10\r\n\r\nhello",
                                                       true,
                                                       {5, 0},
                                                       1},
                                           ReadSomeRow{"what_came_before_the_close_is_handed_over",
                                                       kOk + "Content-Length: 10\r\n\r\nhello",
                                                       false,
                                                       {5, 0},
                                                       5}),
                         testsupport::RowName());

// ---- sending to memory -----------------------------------------------------

std::string sent(HTTPRequest& request, const std::string* body)
{
    // With no socket, the request goes to the memory channel, whose Output is the exact bytes put
    // on the wire.
    HTTPMemoryChannel channel;
    Request stream(request, nullptr);
    stream.SetChannel(&channel);
    if (body)
    {
        std::istringstream in(*body);
        // Writes repeat until one returns 0, taken as the end of the input; the cap of 10000 stops
        // a Write that never returns 0.
        for (int i = 0; i < 10000 && stream.Write(in) > 0; ++i)
        {
        }
    }
    // Finish is called twice, so every caller's exact output comparison also shows that a second
    // Finish adds no bytes, sets no error and leaves the stream finished.
    stream.Finish();
    stream.Finish();
    EXPECT_FALSE(stream.Error());
    EXPECT_TRUE(stream.IsFinished());
    return channel.Output();
}

// 8202 bytes with no length set go out as chunks of hex 1000 (4096), 1000 again, and a (10), then
// the zero chunk. The stream adds the lower-case transfer-encoding header itself.
TEST(RequestStreamTest, BodyWithoutLengthGoesOutInChunksOfAtMost4096Bytes)
{
    HTTPRequest request;
    request.SetMethod(HTTPRequest::POST);
    request.SetTarget("/upload");
    const std::string body = randomBytes(4096 * 2 + 10, 2);
    EXPECT_EQ(sent(request, &body), "POST /upload HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n1000\r\n" +
                                        body.substr(0, 4096) + "\r\n1000\r\n" + body.substr(4096, 4096) +
                                        "\r\na\r\n" + body.substr(8192) + "\r\n0\r\n\r\n");
}

// The caller's Transfer-Encoding value goes out unchanged, is not duplicated and keeps its place
// before x-after, and the body is still chunk-framed. The target defaults to "/".
TEST(RequestStreamTest, CodingTheCallerSetIsKept)
{
    HTTPRequest request;
    request.SetMethod(HTTPRequest::PUT);
    // a header after it shows that the caller's pair stays where it was
    request.SetHeader("Transfer-Encoding", "gzip, chunked");
    request.SetHeader("X-After", "1");
    const std::string body = "abc";
    EXPECT_EQ(sent(request, &body), "PUT / HTTP/1.1\r\ntransfer-encoding: gzip, chunked\r\nx-after: 1\r\n\r\n"
                                    "3\r\nabc\r\n0\r\n\r\n");
}

// With Content-Length 5, only the first 5 of the 11 input bytes are sent, and Finish still reports
// no error.
TEST(RequestStreamTest, LengthBodySendsExactlyTheLength)
{
    HTTPRequest request;
    request.SetMethod(HTTPRequest::POST);
    request.SetContentLength(5);
    const std::string body = "hello world";
    EXPECT_EQ(sent(request, &body), "POST / HTTP/1.1\r\ncontent-length: 5\r\n\r\nhello");
}

// Without a body the request is a bare head: no length header and no zero chunk are added.
TEST(RequestStreamTest, NoBodyCarriesNeitherLengthNorCoding)
{
    HTTPRequest request;
    request.SetHeader("Host", "h");
    EXPECT_EQ(sent(request, nullptr), "GET / HTTP/1.1\r\nhost: h\r\n\r\n");
}

// A stream on a connection that never existed fails every operation with 5.
TEST(NeverConnectedTest, EveryOperationFailsWithUnknownError)
{
    // Each lambda builds its own stream with a null socket and no channel, so one operation's
    // failure cannot carry over to the next.
    const std::vector<std::pair<const char*, std::function<std::error_code()>>> operations = {
        {"write",
         []
         {
             HTTPRequest request;
             Request stream(request, nullptr);
             std::istringstream in("x");
             EXPECT_EQ(stream.Write(in), 0u);
             return stream.Error();
         }},
        {"finish",
         []
         {
             HTTPRequest request;
             Request stream(request, nullptr);
             stream.Finish();
             return stream.Error();
         }},
        {"receive head",
         []
         {
             HTTPResponse response;
             Response stream(response, nullptr);
             stream.ReceiveHead();
             return stream.Error();
         }},
        {"read",
         []
         {
             HTTPResponse response;
             Response stream(response, nullptr);
             std::ostringstream out;
             EXPECT_EQ(stream.Read(out), 0u);
             return stream.Error();
         }},
    };
    // Every operation must give the same unknown error; the operation's name is printed on a
    // mismatch.
    for (const auto& operation : operations)
        EXPECT_EQ(operation.second(), HTTP::MakeError(HTTP::kUnknown)) << operation.first;
}

// ---- over loopback connections ---------------------------------------------

// One client connection to a loopback port, plain or TLS (the test CA trusted).
class Connection
{
public:
    // The trust file is built before the connect in the body runs, so the test CA is in place
    // during it. The third Address argument is 1 for TLS and 0 for plain.
    Connection(int port, bool tls) : m_trust(testsupport::TestCertificates::instance().caFile())
    {
        m_id = m_client.Connect(Address(kLoopback, static_cast<std::uint16_t>(port), tls ? 1 : 0), 2, 10);
        // A positive id means the connect succeeded; otherwise socket() stays null and tests stop
        // with error() as their message.
        m_socket = m_id > 0 ? m_client.GetSocket(m_id) : nullptr;
    }
    // Releases the socket before disconnecting its id, the reverse of how they were obtained.
    ~Connection()
    {
        if (m_socket)
            m_client.ReleaseSocket(m_socket);
        if (m_id > 0)
            m_client.Disconnect(m_id);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    SocketType* socket() const { return m_socket; }
    std::string error() const { return m_client.GetLastError(); }

private:
    testsupport::ScopedTrustFile m_trust;
    TlsClient m_client;
    int m_id = 0;
    SocketType* m_socket = nullptr;
};

// Outcome of one request and its answer: separate errors for the send and the receive, the parsed
// head, and the collected body.
struct Exchange
{
    std::error_code sendError;
    std::error_code receiveError;
    HTTPResponse response;
    std::string body;
};

// Sends `request` (with `body` when given) and reads the whole answer.
Exchange transact(SocketType* socket, HTTPRequest& request, const std::string* body = nullptr)
{
    Exchange result;
    // Both streams share the socket, so the request is written and finished before the answer's
    // head is read.
    Request out(request, socket);
    if (body)
    {
        std::istringstream in(*body);
        // The bound allows size / 4096 + 2 writes. For 4096*5 + 1000 bytes, i runs from 0 to 6: at
        // 4096 bytes per write, six writes carry data and a seventh may return 0.
        for (std::size_t i = 0; i <= body->size() / 4096 + 1 && out.Write(in) > 0; ++i)
        {
        }
    }
    out.Finish();
    result.sendError = out.Error();
    Response in(result.response, socket);
    // Passing the request's method lets an answer to HEAD end after its head, so the shared socket
    // stays aligned for the next exchange.
    in.SetRequestMethod(request.GetMethod());
    in.ReceiveHead();
    result.body = readBody(in);
    result.receiveError = in.Error();
    return result;
}

// Every request carries a Host header, which HTTP/1.1 servers such as nginx require.
HTTPRequest makeRequest(HTTPRequest::Method method, const std::string& target)
{
    HTTPRequest request;
    request.SetMethod(method);
    request.SetTarget(target);
    request.SetHeader("Host", "localhost");
    return request;
}

class TransportTest : public ::testing::TestWithParam<bool> // TLS or plain
{
protected:
    bool tls() const { return GetParam(); }
    ReceiveTimeout m_timeout{10000}; // a failing test must not wait the full 30 s per receive
};

// nginx in front of a raw peer: it turns our chunked upload into a body with
// a length, and the peer's body-to-the-close into chunks for us.
class NginxTest : public TransportTest
{
protected:
    // The file is written twice, to a temp file that the upstream streams for /stream and under
    // nginx's root as /big.bin, so both paths serve the same 3 MiB + 123 bytes.
    void SetUp() override
    {
        bigFile = randomBytes(3 * 1024 * 1024 + 123, 7);
        testsupport::writeFile(m_files.file("stream.bin"), bigFile);
        m_upstream = std::make_unique<RawHttpPeer>(
            "{\"routes\": {\"POST /upload\": " +
            Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nuploaded"),
                    Close()}) +
            ", \"GET /stream\": " +
            Answer({Send("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n"),
                    File(m_files.file("stream.bin")), Close()}) +
            "}}");
        testsupport::NginxServer::Options options;
        const std::string upstream = "http://127.0.0.1:" + std::to_string(m_upstream->port());
        // client_max_body_size 0 turns off nginx's limit on request bodies. Only /upload and
        // /stream are proxied; /big.bin and /missing are looked up under the root.
        options.serverExtra = "client_max_body_size 0;\n"
                              "location /upload { proxy_pass " +
                              upstream + "; }\nlocation /stream { proxy_pass " + upstream + "; }\n";
        m_nginx = std::make_unique<testsupport::NginxServer>(options);
        testsupport::writeFile(m_nginx->root() + "/big.bin", bigFile);
    }

    // TLS and plain tests reach the same nginx on different ports.
    int port() const { return tls() ? m_nginx->tlsPort() : m_nginx->plainPort(); }

    std::string bigFile;
    testsupport::TempDir m_files;
    std::unique_ptr<RawHttpPeer> m_upstream;
    std::unique_ptr<testsupport::NginxServer> m_nginx;
};

// Three exchanges on one connection check that each answer is consumed exactly, so the next one
// parses from its first byte.
TEST_P(NginxTest, FileWithLengthThenHeadThenTheFileAgainOnOneConnection)
{
    Connection connection(port(), tls());
    ASSERT_NE(connection.socket(), nullptr) << connection.error();

    HTTPRequest get = makeRequest(HTTPRequest::GET, "/big.bin");
    Exchange first = transact(connection.socket(), get);
    EXPECT_FALSE(first.sendError);
    EXPECT_FALSE(first.receiveError) << first.receiveError.message();
    EXPECT_EQ(first.response.GetStatus(), 200);
    EXPECT_EQ(first.response.GetContentLength(), bigFile.size());
    EXPECT_EQ(sha256Hex(first.body), sha256Hex(bigFile));

    // The answer to HEAD announces the length but carries no body: reading
    // it must not wait for one, nor take bytes of the next answer.
    HTTPRequest head = makeRequest(HTTPRequest::HEAD, "/big.bin");
    Exchange second = transact(connection.socket(), head);
    EXPECT_FALSE(second.receiveError) << second.receiveError.message();
    EXPECT_EQ(second.response.GetContentLength(), bigFile.size());
    EXPECT_EQ(second.body, "");

    // Repeating the GET after the HEAD shows the connection is still aligned.
    Exchange third = transact(connection.socket(), get);
    EXPECT_FALSE(third.receiveError) << third.receiveError.message();
    EXPECT_EQ(third.response.GetStatus(), 200);
    EXPECT_EQ(sha256Hex(third.body), sha256Hex(bigFile));
}

// A status other than 200 with a body: the reason phrase is parsed and nginx's error page is read
// in full.
TEST_P(NginxTest, MissingFileIsA404WithItsPage)
{
    Connection connection(port(), tls());
    ASSERT_NE(connection.socket(), nullptr) << connection.error();
    HTTPRequest get = makeRequest(HTTPRequest::GET, "/missing");
    Exchange result = transact(connection.socket(), get);
    EXPECT_FALSE(result.receiveError);
    EXPECT_EQ(result.response.GetStatus(), 404);
    EXPECT_EQ(result.response.GetReason(), "Not Found");
    EXPECT_NE(result.body.find("404 Not Found"), std::string::npos);
}

// No length is set, so the 21480-byte body goes up chunked; the upstream's body-sha256 and
// body-length log lines show what arrived after nginx's rewrite.
TEST_P(NginxTest, ChunkedUploadReachesTheUpstreamWhole)
{
    Connection connection(port(), tls());
    ASSERT_NE(connection.socket(), nullptr) << connection.error();
    const std::string body = randomBytes(4096 * 5 + 1000, 3);
    HTTPRequest post = makeRequest(HTTPRequest::POST, "/upload");
    Exchange result = transact(connection.socket(), post, &body);
    EXPECT_FALSE(result.sendError);
    EXPECT_FALSE(result.receiveError) << result.receiveError.message();
    EXPECT_EQ(result.response.GetStatus(), 200);
    EXPECT_EQ(result.body, "uploaded");
    // Waiting here first means the plain log() check on the next line sees the upload's lines.
    EXPECT_TRUE(m_upstream->waitForLog("body-sha256 " + sha256Hex(body))) << m_upstream->log();
    EXPECT_NE(m_upstream->log().find("body-length " + std::to_string(body.size())), std::string::npos);
}

// Drives the streams by hand instead of through transact, so IsChunked can be checked right after
// the head.
TEST_P(NginxTest, ChunkedAnswerOfSeveralMegabytes)
{
    Connection connection(port(), tls());
    ASSERT_NE(connection.socket(), nullptr) << connection.error();
    HTTPRequest get = makeRequest(HTTPRequest::GET, "/stream");
    Request out(get, connection.socket());
    out.Finish();
    HTTPResponse response;
    Response in(response, connection.socket());
    in.ReceiveHead();
    EXPECT_TRUE(in.IsChunked());
    const std::string body = readBody(in);
    EXPECT_FALSE(in.Error()) << in.Error().message();
    EXPECT_EQ(sha256Hex(body), sha256Hex(bigFile));
}

// Each NginxTest runs once plain and once over TLS; PlainOrTls names the two cases.
INSTANTIATE_TEST_SUITE_P(Transports, NginxTest, ::testing::Values(false, true), testsupport::PlainOrTls);

// ---- against the raw peer ----------------------------------------------------

struct PeerRow : testsupport::Row
{
    std::string answer;      // the peer's answer (Answer(...) text)
    std::uint32_t timeoutMs; // the streams' receive time-out
    int error;               // of the receive
    std::string body;
    // Optional header expected in the response after the body, used for trailers.
    std::pair<std::string, std::string> header = {"", ""};
};

// The parameter pairs a row with the TLS flag, so every row runs over both transports.
class RawPeerTest : public ::testing::TestWithParam<std::tuple<PeerRow, bool>>
{
};

TEST_P(RawPeerTest, ReceivedAnswer)
{
    const PeerRow& row = std::get<0>(GetParam());
    const bool tls = std::get<1>(GetParam());
    // One scripted answer per row; the peer outlives the ReceiveTimeout and the Connection
    // declared after it.
    RawHttpPeer peer(Script({row.answer}), tls ? "server" : "");
    // Rows that expect a stall use 300 ms so the time-out fires quickly; the others keep 10000 ms
    // so slow delivery is not mistaken for a stall.
    ReceiveTimeout timeout(row.timeoutMs);
    Connection connection(peer.port(), tls);
    ASSERT_NE(connection.socket(), nullptr) << connection.error();
    HTTPRequest get = makeRequest(HTTPRequest::GET, "/");
    Exchange result = transact(connection.socket(), get);
    EXPECT_FALSE(result.sendError);
    EXPECT_EQ(result.receiveError, HTTP::MakeError(row.error)) << result.receiveError.message();
    EXPECT_EQ(result.body, row.body);
    if (!row.header.first.empty())
    {
        EXPECT_EQ(result.response.GetHeader(row.header.first), row.header.second);
    }
}

// Same head as kChunked, used in the peer scripts.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// The first row's 1000 X-Pad lines of 19 bytes each make a 19000-byte head, well past 8192. Rows
// where the peer holds expect kTimedOut after the short time-out, rows where it closes expect
// kUnknown, and both keep the bytes that arrived before.
INSTANTIATE_TEST_SUITE_P(
    Answers, RawPeerTest,
    ::testing::Combine(
        ::testing::Values(
            PeerRow{"head_of_8192_bytes_without_end",
                    Answer({Send("HTTP/1.1 200 OK\r\n"), Repeat("X-Pad: 0123456789\r\n", 1000), Hold()}),
                    10000, HTTP::kHeaderTooLarge, ""},
            PeerRow{"unknown_status",
                    Answer({Send("HTTP/1.1 418 I'm a teapot\r\nContent-Length: 0\r\n\r\n")}), 10000,
                    HTTP::kHeaderCorrupt, ""},
            // this used to wait for 4294967295 bytes that never came
            PeerRow{"chunk_size_not_hex", Answer({Send(kChunkedHead + "5\r\nhello\r\nzz\r\n"), Hold()}),
                    10000, HTTP::kHeaderCorrupt, "hello"},
            PeerRow{"trailers",
                    Answer({Send(kChunkedHead + "5\r\nhello\r\n0\r\nX-Digest: sha-256=abc\r\n\r\n"), Hold()}),
                    10000,
                    0,
                    "hello",
                    {"x-digest", "sha-256=abc"}},
            // a body without length or chunks used to be dropped
            PeerRow{
                "body_to_the_close",
                Answer({Send("HTTP/1.1 200 OK\r\n\r\npart one, "), Pause(0.2), Send("part two"), Close()}),
                10000, 0, "part one, part two"},
            PeerRow{"peer_stops_in_the_head", Answer({Send("HTTP/1.1 200 OK\r\nContent-Le"), Hold()}), 300,
                    HTTP::kTimedOut, ""},
            PeerRow{"peer_stops_in_the_body",
                    Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"), Hold()}), 300,
                    HTTP::kTimedOut, "hello"},
            PeerRow{"peer_stops_in_a_chunk", Answer({Send(kChunkedHead + "a\r\nhello"), Hold()}), 300,
                    HTTP::kTimedOut, "hello"},
            PeerRow{"peer_stops_in_a_body_to_the_close",
                    Answer({Send("HTTP/1.1 200 OK\r\n\r\nhello"), Hold()}), 300, HTTP::kTimedOut, "hello"},
            PeerRow{"peer_closes_in_the_body",
                    Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"), Close()}), 10000,
                    HTTP::kUnknown, "hello"},
            PeerRow{"peer_closes_in_a_chunk", Answer({Send(kChunkedHead + "a\r\nhello"), Close()}), 10000,
                    HTTP::kUnknown, "hello"},
            PeerRow{"peer_closes_without_answer", Answer({Close()}), 10000, HTTP::kUnknown, ""},
            // A head that stalls inside its blank line for longer than one
            // receive time-out: the rest of the blank line is taken byte by
            // byte, so the body is not swallowed into the head.
            PeerRow{"head_stalls_inside_its_blank_line",
                    Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"), Pause(0.6), Send("\r\nhello"),
                            Hold()}),
                    400, 0, "hello"}),
        ::testing::Values(false, true)),
    [](const auto& info)
    { return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_tls" : "_plain"); });

// 3000 lines of 6 bytes make an 18000-byte head; the check is on the error's text, not only its
// code.
TEST(RawPeerTest, HeadTooLargeIsReportedWithItsMessage)
{
    RawHttpPeer peer(Script({Answer({Send("HTTP/1.1 200 OK\r\n"), Repeat("X: y\r\n", 3000), Hold()})}));
    Connection connection(peer.port(), false);
    ASSERT_NE(connection.socket(), nullptr) << connection.error();
    HTTPRequest get = makeRequest(HTTPRequest::GET, "/");
    EXPECT_EQ(transact(connection.socket(), get).receiveError.message(), "Maximum Header Size Exceeded");
}

// 12 MiB + 7 bytes is 3072 full pieces of 4096 bytes plus a last partial piece of 7.
class LargeBodyTest : public TransportTest
{
protected:
    void SetUp() override
    {
        body = randomBytes(12 * 1024 * 1024 + 7, 11);
        testsupport::writeFile(m_files.file("body.bin"), body);
    }

    std::string body;
    testsupport::TempDir m_files;
};

// One connection gets both scripted answers in turn, first framed by length and then chunked, and
// every byte must survive each.
TEST_P(LargeBodyTest, DownloadWithLengthAndInChunksKeepsEveryByte)
{
    const std::string path = m_files.file("body.bin");
    RawHttpPeer peer(
        Script(
            {Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"),
                     File(path)}),
             Answer({Send(kChunkedHead), File(path, 5000)})}),
        tls() ? "server" : "");
    Connection connection(peer.port(), tls());
    ASSERT_NE(connection.socket(), nullptr) << connection.error();
    // The flag follows the order of the two answers in the script; it only labels failure messages
    // and does not change the request.
    for (const bool chunked : {false, true})
    {
        HTTPRequest get = makeRequest(HTTPRequest::GET, "/");
        Exchange result = transact(connection.socket(), get);
        EXPECT_FALSE(result.receiveError) << result.receiveError.message();
        EXPECT_EQ(result.body.size(), body.size()) << "chunked " << chunked;
        EXPECT_EQ(sha256Hex(result.body), sha256Hex(body)) << "chunked " << chunked;
    }
}

// Both uploads get the 204 answer; the peer's log then shows the framing each PUT used.
TEST_P(LargeBodyTest, UploadWithLengthAndInChunksKeepsEveryByte)
{
    RawHttpPeer peer(Script({Answer({Send("HTTP/1.1 204 No Content\r\n\r\n")})}), tls() ? "server" : "");
    Connection connection(peer.port(), tls());
    ASSERT_NE(connection.socket(), nullptr) << connection.error();
    for (const bool chunked : {false, true})
    {
        HTTPRequest put = makeRequest(HTTPRequest::PUT, chunked ? "/chunked" : "/length");
        // Only the length upload sets Content-Length; the other has none, so the stream chunks it.
        if (!chunked)
            put.SetContentLength(body.size());
        Exchange result = transact(connection.socket(), put, &body);
        EXPECT_FALSE(result.sendError) << result.sendError.message();
        EXPECT_FALSE(result.receiveError) << result.receiveError.message();
        EXPECT_EQ(result.response.GetStatus(), 204);
    }
    const std::string log = peer.log();
    EXPECT_NE(log.find("start PUT /length HTTP/1.1\nheader host: localhost\nheader content-length: " +
                       std::to_string(body.size()) + "\nbody-length " + std::to_string(body.size()) +
                       "\nbody-sha256 " + sha256Hex(body)),
              std::string::npos)
        << log.substr(0, 2000);
    EXPECT_NE(
        log.find("start PUT /chunked HTTP/1.1\nheader host: localhost\nheader transfer-encoding: chunked\n"
                 "chunk 1000\n"),
        std::string::npos);
    // 12 MiB is 3072 chunks of 4096 bytes, so the chunked body ends with a chunk of 7 before the
    // zero chunk; the log writes chunk sizes in hex, as chunk 1000 shows.
    EXPECT_NE(log.find("chunk 7\nchunk 0\nbody-length " + std::to_string(body.size()) + "\nbody-sha256 " +
                       sha256Hex(body)),
              std::string::npos);
}

// Each LargeBodyTest runs once plain and once over TLS.
INSTANTIATE_TEST_SUITE_P(Transports, LargeBodyTest, ::testing::Values(false, true), testsupport::PlainOrTls);

} // namespace

/*
 * Runs PLY byte strings, mostly written by hand, through Ply::Parse and ReadPlyHeader, then checks
 * the result, the log text and the parsed layout and records. In the fixture's usual path,
 * ParseLogged wraps a string in a stream and captures stdout while parsing, and Records copies out
 * what VisitVertices hands over. Log's level is shared state, so the fixture raises it to debug
 * for each test and puts it back afterwards. Two stream buffers stand in for inputs that a string
 * stream cannot imitate: one that never ends and one that cannot seek.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/log.h"
#include "splat/formats/ply.h"
#include "tools/scenegen/scene_writer.h"

namespace
{

// A std::string rather than a literal, so that the cases can append literals to it with +. Cases
// about the first two lines themselves spell those out instead.
const std::string prelude = "ply\nformat binary_little_endian 1.0\n";

class PlyTest : public ::testing::Test
{
  protected:
    // At debug level an expected log of "" is a strong check: it shows that not even a debug line
    // was written while parsing.
    void SetUp() override
    {
        savedLevel = Log::GetLevel();
        Log::SetLevel(Log::DebugLevel);
    }
    void TearDown() override { Log::SetLevel(savedLevel); }

    // Parses the bytes and returns what was logged.
    std::string ParseLogged(Ply& ply, const std::string& bytes, bool& result)
    {
        // The stream takes its length from the string, so zero bytes in a body are kept as data.
        std::istringstream in(bytes);
        // The capture spans Parse alone. Each capture has to be collected before the next one
        // starts, because googletest allows one stdout capture at a time.
        testing::internal::CaptureStdout();
        result = ply.Parse(in);
        return testing::internal::GetCapturedStdout();
    }

    // Copies each record into a vector of its own, so that tests can count, index and compare them
    // once the visit is over. The vector's length is the size passed to the visitor, which makes a
    // comparison with expected bytes check the record size too.
    std::vector<std::vector<uint8_t>> Records(const Ply& ply)
    {
        std::vector<std::vector<uint8_t>> records;
        ply.VisitVertices([&](const uint8_t* record, size_t size)
                          { records.emplace_back(record, record + size); });
        return records;
    }

    int savedLevel = 0;
};

// The whole captured text is compared, so a second message after the first would fail a case just
// as a wrong one would.
TEST_F(PlyTest, RejectedHeadersLogOneMessage)
{
    // Shared by the cases whose CRLF starts at the first line, at the vertex element or only at
    // end_header. "obj\r\n" expects the plain invalid file message instead: a wrong first word
    // outranks its line end.
    const std::string crlf = "[ERROR] Unsupported ply file, its header lines end in CRLF (\"\\r\\n\"); PLY "
                             "header lines end in \"\\n\" alone\n";
    // Each case breaks one thing and leaves the rest of its header plausible up to there. The case
    // that ends before the vertices declares 10 records of one double, 80 bytes, and supplies 79,
    // one short of the boundary. Its zeros come from std::string(79, '\0') because a literal
    // appended with + would stop at its first zero byte.
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"empty file", "", "[ERROR] Unexpected error reading next line\n"},
        {"CRLF line ends", "ply\r\nformat binary_little_endian 1.0\r\n", crlf},
        {"not a PLY", "obj\n", "[ERROR] Invalid ply file\n"},
        {"not a PLY, CRLF", "obj\r\n", "[ERROR] Invalid ply file\n"},
        {"ASCII", "ply\nformat ascii 1.0\nelement vertex 1\n",
         "[ERROR] Unsupported ply file, \"format ascii 1.0\": only binary_little_endian supported\n"},
        {"big-endian", "ply\nformat binary_big_endian 1.0\n",
         "[ERROR] Unsupported ply file, \"format binary_big_endian 1.0\": only binary_little_endian "
         "supported\n"},
        {"unknown format", "ply\nformat binary 2.0\n", "[ERROR] Invalid ply file, expected format\n"},
        {"ends before format", "ply\n", "[ERROR] Unexpected error reading next line\n"},
        {"ends before element", prelude, "[ERROR] Unexpected error reading next line\n"},
        {"element without number", prelude + "element vertex\n",
         "[ERROR] Invalid ply file, expected \"element {name} {number}\"\n"},
        {"no vertex element", prelude + "element face 3\nproperty uchar a\nend_header\n",
         "[ERROR] Invalid ply file, no \"vertex\" element\n"},
        {"ends inside properties", prelude + "element vertex 1\nproperty float x\n",
         "[ERROR] unexpected error reading line\n"},
        {"list property", prelude + "element vertex 1\nproperty list uchar int vertex_indices\nend_header\n",
         "[ERROR] Unsupported ply file, element \"vertex\" has the variable-length list property "
         "\"vertex_indices\"\n"},
        {"list of an unknown type", prelude + "element vertex 1\nproperty list uchar half n\nend_header\n",
         "[ERROR] Invalid header, list property \"n\" of element \"vertex\" needs a count type, an item type "
         "and a name\n"},
        {"unknown type", prelude + "element vertex 1\nproperty half x\nend_header\n",
         "[ERROR] Unsupported type \"half\" for property \"x\"\n"},
        {"faces after the vertices",
         prelude +
             "element vertex 1\nproperty float x\nelement face 1\nproperty list uchar int vertex_indices\n"
             "end_header\n",
         "[ERROR] Unsupported ply file, element \"face\" has the variable-length list property "
         "\"vertex_indices\" "
         "after the vertex element\n"},
        {"a list before the vertices",
         prelude +
             "element edge 1\nproperty list uchar int ends\nelement vertex 1\nproperty float x\nend_header\n",
         "[ERROR] Unsupported ply file, element \"edge\" has the variable-length list property \"ends\" "
         "before "
         "the vertex element\n"},
        {"the file ends before the vertices",
         prelude + "element extra 10\nproperty double a\nelement vertex 1\nproperty float x\nend_header\n" +
             std::string(79, '\0'),
         "[ERROR] Invalid ply file, the file ends within the 80 bytes of elements before the vertices\n"},
        {"unknown line among properties", prelude + "element vertex 1\nproperties float x\nend_header\n",
         "[ERROR] Invalid header, expected property\n"},
        {"CRLF from the properties on", prelude + "element vertex 1\r\nproperty float x\r\nend_header\r\n",
         crlf},
        {"CRLF end_header", prelude + "element vertex 1\nproperty float x\nend_header\r\n", crlf},
    };
    for (const Case& c : cases)
    {
        Ply ply;
        // Starts as the opposite of the expected outcome, so only the value returned by Parse can
        // satisfy the check below.
        bool result = true;
        EXPECT_EQ(ParseLogged(ply, c.bytes, result), c.message) << c.what;
        EXPECT_FALSE(result) << c.what;
    }
}

// Headers whose body cannot be there must be refused before anything of their size is allocated.
TEST_F(PlyTest, ImpossibleBodiesAreRefusedWithoutAllocating)
{
    // The counts probe different limits. 4611686018427387905 is 2^62 + 1, and times 8 bytes it
    // wraps in 64 bits to just 8, which would look like a tiny body. 18446744073709551615 is 2^64
    // - 1, and with records of one byte the product does not wrap at all, yet it must still be
    // refused. The first case needs 12 bytes per vertex and has 8, so not even one record is
    // complete.
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* messagePart;
    } cases[] = {
        {"10^12 vertices in a tiny file",
         prelude +
             "element vertex 1000000000000\nproperty float x\nproperty float y\nproperty float z\n"
             "end_header\n" +
             std::string(8, '\0'),
         "no complete vertex follows"},
        {"count times size overflows",
         prelude + "element vertex 4611686018427387905\nproperty double x\nend_header\n",
         "too large to read"},
        {"largest count",
         prelude + "element vertex 18446744073709551615\nproperty uchar red\nend_header\nabc",
         "too large to read"},
        {"vertices without properties", prelude + "element vertex 1000000000000\nend_header\n",
         "without any property"},
        {"property without a name", prelude + "element vertex 1\nproperty float\nend_header\n",
         "has no name"},
        {"no body at all", prelude + "element vertex 3\nproperty float x\nend_header\n",
         "no complete vertex"},
        {"header ends the file", prelude + "element vertex 1000000000000\nproperty float x\nend_header",
         "no complete vertex"},
    };
    for (const Case& c : cases)
    {
        Ply ply;
        bool result = true;
        const std::string logged = ParseLogged(ply, c.bytes, result);
        EXPECT_FALSE(result) << c.what;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // log begins with the error tag. Only part of the message is compared after that, which
        // leaves its exact wording free.
        EXPECT_EQ(logged.rfind("[ERROR] ", 0), 0u) << c.what << ": " << logged;
        EXPECT_NE(logged.find(c.messagePart), std::string::npos) << c.what << ": " << logged;
    }
}

TEST_F(PlyTest, OffsetsSizesAndTypesFollowHeaderOrder)
{
    // Record layout by header order: x at 0, red at 4, d at 5 and the second x at 13. The name x
    // appears twice on purpose, with 1.5 and 9, to pin down that a lookup finds the first one.
    const std::string bytes = scenegen::BuildPly(
        {{"x", "float", {1.5}}, {"red", "uchar", {200}}, {"d", "double", {-2.25}}, {"x", "float", {9}}});
    Ply ply;
    bool result = false;
    EXPECT_EQ(ParseLogged(ply, bytes, result), "");
    ASSERT_TRUE(result);
    // 4 + 1 + 8 + 4: there is no padding, and the repeated x still takes up its bytes although its
    // name leads to the first.
    EXPECT_EQ(ply.GetVertexSize(), 17u);

    // The double sits at offset 5, directly behind the single byte, so values inside a record need
    // not be aligned.
    struct Expected
    {
        const char* name;
        uint64_t offset, size;
        Ply::PropertyType type;
    } expected[] = {{"x", 0, 4, Ply::PropertyType::Float32},
                    {"red", 4, 1, Ply::PropertyType::UInt8},
                    {"d", 5, 8, Ply::PropertyType::Float64}};
    for (const Expected& e : expected)
    {
        Ply::Property property;
        ASSERT_TRUE(ply.GetProperty(e.name, property)) << e.name;
        EXPECT_EQ(property.offset, e.offset) << e.name;
        EXPECT_EQ(property.size, e.size) << e.name;
        EXPECT_EQ(property.type, e.type) << e.name;
    }
    // A failed lookup must leave the caller's property as it was, which the marker value 77 shows.
    // "X" also proves that names are matched with their case.
    Ply::Property untouched;
    untouched.offset = 77;
    EXPECT_FALSE(ply.GetProperty("X", untouched));
    EXPECT_EQ(untouched.offset, 77u);

    const auto records = Records(ply);
    ASSERT_EQ(records.size(), 1u);
    Ply::Property x, red, d;
    ply.GetProperty("x", x);
    ply.GetProperty("red", red);
    ply.GetProperty("d", d);
    // These stored values are exact in binary, so plain equality is right here. Getting 1.5 rather
    // than 9 confirms the first x by value as well as by offset.
    EXPECT_EQ(Ply::ReadAsFloat(records[0].data(), x), 1.5f);
    EXPECT_EQ(Ply::ReadAsDouble(records[0].data(), red), 200.0);
    EXPECT_EQ(Ply::ReadAsDouble(records[0].data(), d), -2.25);
}

TEST_F(PlyTest, CommentAndObjectInformationLinesAreSkipped)
{
    // Skipped lines appear before the format, between element and property, between properties and
    // just before end_header, two of them with no text after the keyword. "obj_info vertices 1"
    // must not be taken for a count. The two body bytes make one record of two uchar properties.
    const std::string bytes =
        "ply\ncomment first\nformat binary_little_endian 1.0\nobj_info made by hand\ncomment x\n"
        "element vertex 1\ncomment between\nproperty uchar a\ncomment\nobj_info\nproperty uchar b\n"
        "comment last\nobj_info vertices 1\nend_header\n\x07\x09";
    Ply ply;
    bool result = false;
    EXPECT_EQ(ParseLogged(ply, bytes, result), "");
    ASSERT_TRUE(result);
    EXPECT_EQ(ply.GetVertexSize(), 2u);
    const auto records = Records(ply);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (std::vector<uint8_t>{7, 9}));
}

// A lenient number reader bends these into other counts (0x10 to 0, 100abc to 100, -1 to 2^64 - 1);
// only decimal digits are a count, and the refusal names the line.
TEST_F(PlyTest, VertexCountsAreDecimalDigitsOnly)
{
    // The last entry is 2^64, one more than 64 bits can hold, so it is refused although it
    // consists of digits only.
    for (const char* count : {"0x10", "100abc", "-1", "+5", "1e3", "1.0", "18446744073709551616"})
    {
        const std::string line = std::string("element vertex ") + count;
        Ply ply;
        bool result = true;
        // The 200 body bytes are enough for 100 one-byte records, so 100abc misread as 100 would
        // parse without complaint and fail the test.
        EXPECT_EQ(ParseLogged(ply,
                              prelude + line + "\nproperty uchar a\nend_header\n" + std::string(200, '\1'),
                              result),
                  "[ERROR] Invalid ply file, element count is not a decimal number: \"" + line + "\"\n")
            << count;
        EXPECT_FALSE(result) << count;
    }
    // Leading zeros and words after the count are accepted, and both lines mean 7 vertices.
    // Exactly 7 body bytes follow, so neither a short-body warning nor a missing record can hide a
    // wrong count.
    for (const char* line : {"element vertex 007", "element vertex 7 more words"})
    {
        Ply ply;
        bool result = false;
        EXPECT_EQ(ParseLogged(ply, prelude + line + "\nproperty uchar a\nend_header\n" + std::string(7, '\1'),
                              result),
                  "")
            << line;
        EXPECT_TRUE(result) << line;
        EXPECT_EQ(Records(ply).size(), 7u) << line;
    }
}

// Hands out a fixed start and then one pattern for ever, counting the bytes taken, like a huge
// file without the line end a header needs.
class EndlessBuffer : public std::streambuf
{
  public:
    EndlessBuffer(const std::string& start, const std::string& pattern) : pending(start), pattern(pattern) {}
    // Counts bytes when a chunk is handed over, not when the reader consumes them, so it can run
    // ahead of the real reading position by up to a chunk.
    size_t taken = 0;

  protected:
    // Called whenever the previous chunk is used up. The first call begins with the fixed start;
    // pending is then empty, so later chunks hold the pattern alone. End of file is never
    // reported, which leaves the parser's own limits as the only way out.
    int_type underflow() override
    {
        chunk = pending;
        pending.clear();
        // Whole patterns are appended, so a chunk may slightly exceed 4096 bytes: the 53-byte
        // start plus 506 comment lines of 8 bytes gives 4101. The pattern must not be empty, or
        // this loop would not end.
        while (chunk.size() < 4096)
        {
            chunk += pattern;
        }
        taken += chunk.size();
        // Set only once the chunk is complete, since growing the string can move its storage. The
        // chunk is a member because the stream keeps reading through these pointers after the call
        // returns.
        setg(chunk.data(), chunk.data(), chunk.data() + chunk.size());
        return traits_type::to_int_type(chunk[0]);
    }

  private:
    std::string pending, pattern, chunk;
};

TEST_F(PlyTest, HeaderLinesAndHeadersHaveACap)
{
    const std::string start = prelude + "element vertex 1\n";
    struct Case
    {
        const char* what;
        std::string pattern;
        std::string message;
    } cases[] = {
        {"a line without end", "x", "header line longer than " + std::to_string(maxPlyHeaderLine) + " bytes"},
        {"comments without end", "comment\n",
         "header longer than " + std::to_string(maxPlyHeaderBytes) + " bytes"},
    };
    for (const Case& c : cases)
    {
        // The parse and its capture are written out here because ParseLogged accepts only a finite
        // string.
        EndlessBuffer buffer(start, c.pattern);
        std::istream in(&buffer);
        Ply ply;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ply.Parse(in)) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] Invalid ply file, " + c.message + "\n")
            << c.what;
        // The allowance of two chunks covers the read-ahead counted in taken. The bound shows that
        // parsing stopped near the cap rather than reading on and complaining later.
        EXPECT_LT(buffer.taken, maxPlyHeaderBytes + 2 * 4096) << c.what;
    }

    // The longest line accepted is the cap itself.
    for (size_t length : {maxPlyHeaderLine, maxPlyHeaderLine + 1})
    {
        // "comment" has 7 characters, so the spaces bring the line to exactly the wanted length.
        // The line end is not counted: a line of maxPlyHeaderLine bytes passes and one byte more
        // fails.
        const std::string comment = "comment" + std::string(length - 7, ' ');
        Ply ply;
        bool result = false;
        const std::string logged =
            ParseLogged(ply, start + comment + "\nproperty uchar a\nend_header\n\1", result);
        EXPECT_EQ(result, length == maxPlyHeaderLine) << length << ": " << logged;
    }
}

// Files made of several elements (a chunk table before the vertices, say) read their header with
// every element in file order, each with its own record layout.
TEST(PlyHeaderTest, SeveralElementsInFileOrder)
{
    // A table of 2 records stands before the vertices and an empty element without properties
    // comes last. BODY follows end_header directly, to show where reading stops.
    const std::string text =
        prelude + "comment packed\nelement chunk 2\nproperty float min_x\nproperty double max_x\n"
                  "element vertex 512\nproperty uint packed_position\nproperty uchar packed_color\n"
                  "element sh 0\nend_header\nBODY";
    std::istringstream in(text);
    PlyHeader header;
    ASSERT_TRUE(ReadPlyHeader(in, PlyElements::Any, header));
    ASSERT_EQ(header.elements.size(), 3u);
    const PlyElement* chunk = header.Find("chunk");
    const PlyElement* vertex = header.Find("vertex");
    ASSERT_TRUE(chunk && vertex && header.Find("sh"));
    // Find returns a pointer into header.elements, not a copy, so chunk and vertex are good only
    // until the header is filled again. That is why the second reading into the same header comes
    // last.
    EXPECT_EQ(chunk, &header.elements[0]);
    EXPECT_EQ(chunk->count, 2u);
    // A float and a double, 4 + 8 without padding. The vertex record below is 4 + 1 in the same
    // way, which puts packed_color at offset 4.
    EXPECT_EQ(chunk->recordSize, 12u);
    EXPECT_EQ(vertex->count, 512u);
    EXPECT_EQ(vertex->recordSize, 5u);
    ASSERT_TRUE(vertex->Find("packed_color"));
    EXPECT_EQ(vertex->Find("packed_color")->offset, 4u);
    EXPECT_EQ(vertex->Find("packed_color")->type, PlyPropertyType::UInt8);
    EXPECT_EQ(header.elements[2].properties.size(), 0u);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "BODY") << "the stream stops at the first body byte";

    uint64_t bytes = 0;
    // The product comes back through the argument, and the return value tells whether it fits in
    // 64 bits.
    EXPECT_TRUE(vertex->BodyBytes(bytes));
    EXPECT_EQ(bytes, 512u * 5u);
    // Three times half the 64-bit range overflows. The extra parentheses are needed because the
    // macro would otherwise split its argument at the commas inside the braces.
    EXPECT_FALSE((PlyElement{"big", UINT64_MAX / 2, 3, {}}.BodyBytes(bytes)));

    // The vertex-only reading refuses the same header at its first element.
    std::istringstream again(text);
    // Only this second reading is captured, as it is the one expected to log.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ReadPlyHeader(again, PlyElements::VertexOnly, header));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR] Invalid ply file, expected \"element vertex {number}\"\n");
}

// Writers add elements of their own: fixed-size ones before the vertices are skipped by their
// declared sizes, any after them are left unread, and per-vertex properties of every type that the
// scene does not use only widen the record.
TEST_F(PlyTest, ElementsAroundTheVerticesAreSkippedByTheirSizes)
{
    const std::string header =
        prelude + "comment made by a trainer\nelement camera 2\nproperty double fx\nproperty uchar id\n"
                  "element vertex 2\nproperty uchar a\nproperty double unknown\nproperty short b\n"
                  "element extra 3\nproperty float e\nelement sh 1\nend_header\n";
    // Two camera records of a double and a uchar, 18 bytes in all. The filler 0x55 differs from
    // every vertex byte, so a skip of the wrong length would show up in the records.
    std::string body(2 * 9, '\x55');
    // Each record is a uchar, an unused double and a little-endian short, 1 + 8 + 2 = 11 bytes.
    // The short therefore sits at offset 9, behind a property that the scene has no use for.
    const uint8_t vertices[2][11] = {{7, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {8, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0}};
    // The explicit length is needed because the records contain zero bytes.
    body.append(reinterpret_cast<const char*>(vertices), sizeof(vertices));
    body += std::string(3 * 4, '\x66');
    Ply ply;
    bool result = false;
    // The debug level set by the fixture makes these lines appear, in file order. Elements behind
    // the vertices are reported too, even sh, whose record is 0 bytes long.
    EXPECT_EQ(ParseLogged(ply, header + body, result),
              "[DEBUG] PLY file: skipping element \"camera\" (2 records of 9 bytes)\n"
              "[DEBUG] PLY file: skipping element \"extra\" (3 records of 4 bytes)\n"
              "[DEBUG] PLY file: skipping element \"sh\" (1 records of 0 bytes)\n");
    ASSERT_TRUE(result);
    EXPECT_EQ(Records(ply),
              (std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(vertices[0], vertices[0] + 11),
                                                 std::vector<uint8_t>(vertices[1], vertices[1] + 11)}));
    // Comments are kept with the keyword and the space after it removed.
    EXPECT_EQ(ply.GetComments(), std::vector<std::string>{"made by a trainer"});
}

TEST_F(PlyTest, ZeroVerticesParseAndVisitNothing)
{
    Ply ply;
    bool result = false;
    // A declared count of zero with no body is a valid empty scene, unlike a positive count with
    // no body, which is refused as having no complete vertex.
    EXPECT_EQ(ParseLogged(ply, prelude + "element vertex 0\nproperty float x\nend_header\n", result), "");
    EXPECT_TRUE(result);
    EXPECT_TRUE(Records(ply).empty());
}

TEST_F(PlyTest, ShortBodyKeepsTheCompleteVerticesAndWarns)
{
    // The second argument is the count declared in the header, 5, while 3 records of 3 bytes are
    // written. Without its last byte the body has 8 bytes, which is 2 whole records and a
    // remainder of 2.
    std::string bytes = scenegen::BuildPly({{"a", "uchar", {1, 2, 3}}, {"b", "ushort", {4, 5, 6}}}, 5);
    bytes.pop_back(); // the third record loses its last byte
    Ply ply;
    bool result = false;
    EXPECT_EQ(ParseLogged(ply, bytes, result),
              "[WARNING] PLY body ends early: 3 of 5 vertices missing, keeping the 2 complete ones\n");
    ASSERT_TRUE(result);
    EXPECT_EQ(ply.GetVertexCount(), 2u);
    const auto records = Records(ply);
    ASSERT_EQ(records.size(), 2u);
    // The bytes are a = 2 and then b = 5 as a little-endian ushort, so the last record kept is
    // whole and unshifted.
    EXPECT_EQ(records[1], (std::vector<uint8_t>{2, 5, 0}));
}

TEST_F(PlyTest, BytesAfterTheDeclaredRecordsAreIgnored)
{
    // The header declares 2 of the 3 records written. The third one and the text behind it are
    // surplus, and the empty log shows that this does not even earn a warning.
    const std::string bytes = scenegen::BuildPly({{"a", "uchar", {1, 2, 3}}}, 2) + "trailing";
    Ply ply;
    bool result = false;
    EXPECT_EQ(ParseLogged(ply, bytes, result), "");
    ASSERT_TRUE(result);
    EXPECT_EQ(Records(ply), (std::vector<std::vector<uint8_t>>{{1}, {2}}));
}

// A pipe-like stream that cannot seek: the body must still be read, and a short one still kept.
class UnseekableBuffer : public std::streambuf
{
  public:
    // The pointers are set on the buffer's own copy, so the argument may be a temporary. Only the
    // reading area is provided: the base class fails every seek, and reports the end of the data
    // once the area is used up.
    explicit UnseekableBuffer(const std::string& bytes) : text(bytes)
    {
        setg(text.data(), text.data(), text.data() + text.size());
    }

  private:
    std::string text;
};

TEST_F(PlyTest, UnseekableStreamsReadTheirBody)
{
    // With 3 the body is exact. With 10^9 the length cannot be checked by seeking, so the parser
    // has to find the end by reading and keep the 3 records it got.
    for (long long declared : {3LL, 1000000000LL})
    {
        UnseekableBuffer buffer(scenegen::BuildPly({{"v", "int", {-1, 70000, 3}}}, declared));
        std::istream in(&buffer);
        Ply ply;
        testing::internal::CaptureStdout();
        const bool result = ply.Parse(in);
        const std::string logged = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(result) << declared;
        // Holds in both directions: an exact body logs nothing, and the overstated count must log
        // something.
        EXPECT_EQ(logged.empty(), declared == 3) << logged;
        const auto records = Records(ply);
        ASSERT_EQ(records.size(), 3u);
        Ply::Property v;
        ASSERT_TRUE(ply.GetProperty("v", v));
        // 70000 does not fit in 16 bits, so this also checks that all four bytes of the int are
        // used.
        EXPECT_EQ(Ply::ReadAsDouble(records[1].data(), v), 70000.0);
    }
}

TEST_F(PlyTest, ValuesConvertFromEveryDeclaredType)
{
    // Each stored type appears under both of its PLY names. 250, 65000 and 4000000000 lie above
    // the signed range of their width, so reading them as signed would turn them negative.
    struct Case
    {
        const char* type;
        double stored;
        double expected;
    } cases[] = {
        {"char", -3, -3},
        {"int8", 100, 100},
        {"uchar", 250, 250},
        {"uint8", 7, 7},
        {"short", -30000, -30000},
        {"int16", 5, 5},
        {"ushort", 65000, 65000},
        {"uint16", 1, 1},
        {"int", -2000000000, -2000000000},
        {"int32", 9, 9},
        {"uint", 4000000000.0, 4000000000.0},
        {"uint32", 3, 3},
        {"float", 1.5, 1.5},
        {"float32", -0.25, -0.25},
        {"double", 1e300, 1e300},
        {"float64", 0.1, 0.1},
    };
    for (const Case& c : cases)
    {
        Ply ply;
        bool result = false;
        // The one-byte pad moves v to offset 1, so every wider type is read from an unaligned
        // address.
        ParseLogged(ply, scenegen::BuildPly({{"pad", "uchar", {0}}, {"v", c.type, {c.stored}}}), result);
        ASSERT_TRUE(result) << c.type;
        Ply::Property v;
        ASSERT_TRUE(ply.GetProperty("v", v));
        const auto records = Records(ply);
        EXPECT_EQ(Ply::ReadAsDouble(records[0].data(), v), c.expected) << c.type;
        const float asFloat = Ply::ReadAsFloat(records[0].data(), v);
        // Among these values only 1e300 exceeds the float range, and converting it must give
        // infinity. The others must equal the nearest float, which for 0.1 is not the stored
        // double itself.
        if (c.expected > double(std::numeric_limits<float>::max()))
        {
            EXPECT_TRUE(std::isinf(asFloat)) << c.type;
        }
        else
        {
            EXPECT_EQ(asFloat, float(c.expected)) << c.type;
        }
    }
}

} // namespace

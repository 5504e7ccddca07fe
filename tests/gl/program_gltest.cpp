/*
 * Drives Program from shader text to visible results: sources are written to a scratch folder,
 * loaded through the vertex, geometry, fragment or compute entry points, and judged by the
 * reflection tables, values read back from GL, drawn pixels or buffer contents. The failure tests
 * compare the log, exactly where the text is Program's own and only at its start and end where
 * driver text comes between. ProgramProbe exposes shader names and the macro pass, which shows how
 * far a failed load got. Tests that draw or dispatch bind the program first, since GL runs the
 * program that is current.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <glm/gtc/type_ptr.hpp>

#include "gl/buffer_object.h"
#include "gl/gl_test_helpers.h"
#include "gl/program.h"
#include "gl_context.h"
#include "test_paths.h"

namespace
{

// Opens the internals that the loading rules talk about.
class ProgramProbe : public Program
{
  public:
    using Program::ApplyMacros;
    using Program::computeShader;
    using Program::fragShader;
    using Program::geomShader;
    using Program::vertShader;
};

// The marker in the first line becomes the #version line. It opens the string directly so that
// line numbers in a listing start at 1 with it.
const char* kVert = R"(/*%%HEADER%%*/
in vec3 position;
in vec4 color;
uniform mat4 modelViewProjMat;
out vec4 vColor;
void main()
{
    vColor = color;
    gl_Position = modelViewProjMat * vec4(position, 1.0);
}
)";

// Uniforms that do not affect the output may be dropped at link time and would then be missing
// from the reflection table, so the extra term draws on the ones the colour itself does not need.
// Reading weights[2], the last element, keeps the whole array of 3 active. With mode at 0 the term
// vanishes, so drawing tests can ignore the texture. SOLID_GREEN removes both the term and the use
// of vColor.
const char* kFrag = R"(/*%%HEADER%%*/
/*%%DEFINES%%*/
in vec4 vColor;
uniform vec4 tint;
uniform float gain;
uniform int mode;
uniform uint flags;
uniform vec2 offset2;
uniform vec3 offset3;
uniform uvec3 counts3;
uniform float weights[3];
uniform sampler2D colorTex;
out vec4 fragColor;
void main()
{
#ifdef SOLID_GREEN
    fragColor = vec4(0.0, 1.0, 0.0, 1.0);
#else
    vec4 extra = vec4(offset2, offset3.x, weights[2]) * float(mode) * float(flags + counts3.z) * texture(colorTex, offset3.yz).r;
    fragColor = vColor * tint * gain + extra;
#endif
}
)";

// Passes the triangle through unchanged but hands the colour on as gColor. A fragment shader that
// reads vColor would find no matching output, which is why kGeomFrag exists.
const char* kGeom = R"(/*%%HEADER%%*/
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec4 vColor[];
out vec4 gColor;
void main()
{
    for (int i = 0; i < 3; i++)
    {
        gColor = vColor[i];
        gl_Position = gl_in[i].gl_Position;
        EmitVertex();
    }
    EndPrimitive();
}
)";

const char* kGeomFrag = R"(/*%%HEADER%%*/
in vec4 gColor;
out vec4 fragColor;
void main() { fragColor = gColor; }
)";

// Runs a compute program of 64-wide groups with the uniform addend over binding 0 holding 0, 1, 2, ...
// and returns what it left there.
std::vector<uint32_t> RunOnIndices(Program& program, uint32_t count, uint32_t addend)
{
    // The count should be a multiple of 64, because the number of groups comes from an integer
    // division. 128 gives two groups, while 100 would give one and leave the last 36 values
    // untouched.
    std::vector<uint32_t> data(count);
    for (uint32_t i = 0; i < count; i++)
    {
        data[i] = i;
    }
    BufferObject buffer(GL_SHADER_STORAGE_BUFFER, data, GL_DYNAMIC_STORAGE_BIT | GL_MAP_READ_BIT);
    program.Bind();
    program.SetUniform("addend", addend);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer.GlName());
    glDispatchCompute(count / 64, 1, 1);
    // Shader writes to a storage buffer are not automatically visible to later buffer reads.
    // Without this barrier Read could return old values.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    buffer.Read(data);
    // Clears the binding point before the buffer goes out of scope, so it does not stay attached
    // for later work.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    return data;
}

class ProgramTest : public ::testing::Test
{
  protected:
    void SetUp() override { dir = testpaths::ScratchDir("program_gltest"); }
    // Returns the full path, which is also the name that appears in messages and in DebugName.
    std::string File(const std::string& name, const std::string& text)
    {
        return gltest::WriteFile(dir, name, text);
    }
    std::string dir;
};

TEST_F(ProgramTest, GoodProgramLinksReflectsAndDraws)
{
    // The first half checks the reflection tables and uniform values without drawing, the second
    // half draws with them.
    REQUIRE_GL_CONTEXT();
    const std::string vert = File("good_vert.glsl", kVert);
    const std::string frag = File("good_frag.glsl", kFrag);
    Program program;
    // The capture is taken at warning level, so a good build has to print neither warnings nor
    // errors.
    std::string log =
        gltest::CaptureLog(Log::WarningLevel, [&] { EXPECT_TRUE(program.LoadVertexFragment(vert, frag)); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(program.DebugName(), vert + " + " + frag);
    EXPECT_NE(program.GetProgram(), 0u);

    struct Expected
    {
        const char* name;
        GLenum type;
        GLint size;
    } expectedUniforms[] = {
        {"modelViewProjMat", GL_FLOAT_MAT4, 1},
        {"tint", GL_FLOAT_VEC4, 1},
        {"gain", GL_FLOAT, 1},
        {"mode", GL_INT, 1},
        {"flags", GL_UNSIGNED_INT, 1},
        {"offset2", GL_FLOAT_VEC2, 1},
        {"offset3", GL_FLOAT_VEC3, 1},
        {"counts3", GL_UNSIGNED_INT_VEC3, 1},
        {"weights[0]", GL_FLOAT, 3},
        {"colorTex", GL_SAMPLER_2D, 1},
    };
    // The table is searched by name, so its order does not matter. An array is listed under the
    // name of its first element, weights[0], with size 3.
    for (const Expected& e : expectedUniforms)
    {
        auto found = program.Uniforms().find(e.name);
        ASSERT_NE(found, program.Uniforms().end()) << e.name;
        EXPECT_EQ(found->second.type, e.type) << e.name;
        EXPECT_EQ(found->second.size, e.size) << e.name;
        // GL itself is the reference for locations, since the driver is free to choose them.
        EXPECT_EQ(found->second.loc, glGetUniformLocation(program.GetProgram(), e.name)) << e.name;
    }
    // Together with the lookups above, equal sizes prove that the table holds no further entries.
    EXPECT_EQ(program.Uniforms().size(), std::size(expectedUniforms));
    ASSERT_EQ(program.Attribs().size(), 2u);
    EXPECT_EQ(program.Attribs().at("position").type, (GLenum)GL_FLOAT_VEC3);
    EXPECT_EQ(program.Attribs().at("color").type, (GLenum)GL_FLOAT_VEC4);
    EXPECT_EQ(program.AttribLocation("color"), glGetAttribLocation(program.GetProgram(), "color"));

    // Every SetUniform overload reaches its uniform.
    program.Bind();
    const glm::mat4 mvp(2.0f);
    program.SetUniform("modelViewProjMat", mvp);
    program.SetUniform("tint", glm::vec4(1.0f, 0.5f, 0.25f, 1.0f));
    program.SetUniform("gain", 1.0f);
    // Zero switches the extra term of the fragment shader off for the draw further down.
    program.SetUniform("mode", 0);
    program.SetUniform("flags", 7u);
    program.SetUniform("offset2", glm::vec2(3, 4));
    program.SetUniform("offset3", glm::vec3(5, 6, 7));
    program.SetUniform("counts3", glm::uvec3(8, 9, 10));
    // A setter of the wrong type for its uniform would raise GL_INVALID_OPERATION, which shows
    // here before the values are read back.
    ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    const GLuint name = program.GetProgram();
    float m[16], v4[4], v3[3], v2[2], f;
    GLint i;
    GLuint u;
    // The values are read from the program object in GL, so they show what really arrived and not
    // what Program may remember.
    glGetUniformfv(name, program.Uniforms().at("modelViewProjMat").loc, m);
    glGetUniformfv(name, program.Uniforms().at("tint").loc, v4);
    glGetUniformfv(name, program.Uniforms().at("offset3").loc, v3);
    glGetUniformfv(name, program.Uniforms().at("offset2").loc, v2);
    glGetUniformfv(name, program.Uniforms().at("gain").loc, &f);
    glGetUniformiv(name, program.Uniforms().at("mode").loc, &i);
    glGetUniformuiv(name, program.Uniforms().at("flags").loc, &u);
    GLuint u3[3];
    glGetUniformuiv(name, program.Uniforms().at("counts3").loc, u3);
    EXPECT_EQ(glm::make_mat4(m), mvp);
    EXPECT_EQ(glm::make_vec4(v4), glm::vec4(1.0f, 0.5f, 0.25f, 1.0f));
    EXPECT_EQ(glm::make_vec3(v3), glm::vec3(5, 6, 7));
    EXPECT_EQ(glm::make_vec2(v2), glm::vec2(3, 4));
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(glm::make_vec3(u3), glm::uvec3(8, 9, 10));

    // Draw one covering triangle from client memory and see the attribute and uniform colours.
    gltest::OffscreenTarget target(8);
    ASSERT_TRUE(target.Complete());
    // The matrix from the upload check would scale the triangle, so the identity replaces it.
    program.SetUniform("modelViewProjMat", glm::mat4(1.0f));
    // The long edge of this triangle runs through (1, 1), so it covers the whole clip square and
    // any pixel will do for the check.
    const glm::vec3 positions[] = {{-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}};
    const glm::vec4 colors[] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    glBindVertexArray(0);
    // With a buffer bound to GL_ARRAY_BUFFER, an attribute pointer is read as an offset into that
    // buffer. The arrays here lie in client memory, so nothing may be bound.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    program.SetAttrib("position", positions);
    program.SetAttrib("color", colors);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // White times the tint of 1, 0.5, 0.25 gives 255, 127.5 and 63.75, stored in eight bits as
    // 255, 128 and 64.
    EXPECT_EQ(target.Pixel(4, 4), (std::vector<uint8_t>{255, 128, 64, 255}));
    // The attribute pointers refer to local arrays. Left enabled, they would let a later draw read
    // memory that is gone.
    glDisableVertexAttribArray(program.AttribLocation("position"));
    glDisableVertexAttribArray(program.AttribLocation("color"));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(ProgramTest, StridedAttribReadsEveryOtherElement)
{
    REQUIRE_GL_CONTEXT();
    Program program;
    ASSERT_TRUE(program.LoadVertexFragment(File("s_vert.glsl", kVert), File("s_frag.glsl", kFrag)));
    program.Bind();
    program.SetUniform("modelViewProjMat", glm::mat4(1.0f));
    program.SetUniform("tint", glm::vec4(1.0f));
    // The remaining uniforms keep the zero they get at link time, so mode is 0 and the extra term
    // adds nothing.
    program.SetUniform("gain", 1.0f);
    gltest::OffscreenTarget target(8);
    // Positions interleaved with junk; colour as vec4 per vertex.
    const glm::vec3 interleaved[] = {{-1, -1, 0}, {9, 9, 9}, {3, -1, 0}, {9, 9, 9}, {-1, 3, 0}, {9, 9, 9}};
    const glm::vec4 colors[] = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The stride is the distance between the starts of two elements, here 24 bytes for a vec3 plus
    // the junk after it. Taken as tightly packed, the second vertex would be {9, 9, 9} and the
    // triangle would be wrong.
    program.SetAttrib("position", interleaved, 2 * sizeof(glm::vec3));
    program.SetAttrib("color", colors);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Two pixels near opposite corners of the 8 x 8 target show that the triangle covers it, where
    // a misread vertex could still happen to hit one of them.
    EXPECT_EQ(target.Pixel(1, 1), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(target.Pixel(6, 6), (std::vector<uint8_t>{0, 0, 255, 255}));
    glDisableVertexAttribArray(program.AttribLocation("position"));
    glDisableVertexAttribArray(program.AttribLocation("color"));
}

TEST_F(ProgramTest, GeometryStageAndDebugName)
{
    REQUIRE_GL_CONTEXT();
    const std::string vert = File("g_vert.glsl", kVert);
    const std::string geom = File("g_geom.glsl", kGeom);
    const std::string frag = File("g_frag.glsl", kGeomFrag);
    ProgramProbe program;
    ASSERT_TRUE(program.LoadVertexGeometryFragment(vert, geom, frag));
    EXPECT_EQ(program.DebugName(), vert + " + " + geom + " + " + frag);
    EXPECT_NE(program.geomShader, 0u);
    GLint attached = 0;
    // Shaders stay attached after linking, so the count shows that the geometry stage really
    // became part of the program.
    glGetProgramiv(program.GetProgram(), GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 3);

    // An empty geometry name is the two-stage program.
    ProgramProbe twoStage;
    // Without a geometry stage the fragment shader has to read vColor straight from the vertex
    // shader, hence kFrag here.
    ASSERT_TRUE(twoStage.LoadVertexGeometryFragment(vert, "", File("g2_frag.glsl", kFrag)));
    EXPECT_EQ(twoStage.geomShader, 0u);
    EXPECT_EQ(twoStage.DebugName(), vert + " + " + dir + "/g2_frag.glsl");
}

TEST_F(ProgramTest, MissingFilesGiveTheirMessages)
{
    REQUIRE_GL_CONTEXT();
    const std::string vert = File("m_vert.glsl", kVert);
    const std::string geom = File("m_geom.glsl", kGeom);
    const std::string frag = File("m_frag.glsl", kFrag);
    const std::string missing = dir + "/missing.glsl";
    // The reader names the file and why it cannot be read, the program which shader it is.
    const std::string why = "[ERROR] Could not read \"" + missing + "\": No such file or directory\n";
    // One input at a time is unreadable. The last case passes a folder, which exists but is not a
    // file, and so gets a different reason in the first message.
    struct Case
    {
        std::string vert, geom, frag, expected;
    } cases[] = {
        {missing, "", frag, why + "[ERROR] Failed to load vertex shader " + missing + "\n"},
        {vert, missing, frag, why + "[ERROR] Failed to load geometry shader " + missing + "\n"},
        {vert, "", missing, why + "[ERROR] Failed to load fragment shader \"" + missing + "\"\n"},
        {vert, geom, missing, why + "[ERROR] Failed to load fragment shader \"" + missing + "\"\n"},
        {vert, "", dir,
         "[ERROR] Could not read \"" + dir + "\": it is a folder\n[ERROR] Failed to load fragment shader \"" +
             dir + "\"\n"},
    };
    for (const Case& c : cases)
    {
        ProgramProbe program;
        // Starts as true so that the false below can only come from the load.
        bool ok = true;
        // Captured at debug level, the text also shows that a failed read prints nothing besides
        // its two errors.
        std::string log = gltest::CaptureLog(
            Log::DebugLevel, [&] { ok = program.LoadVertexGeometryFragment(c.vert, c.geom, c.frag); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(log, c.expected);
        // Sources are all read before anything is compiled.
        EXPECT_EQ(program.vertShader, 0u) << c.expected;
        // A missing file stops the load before a program object is created.
        EXPECT_EQ(program.GetProgram(), 0u) << c.expected;
    }

    // The compute entry point has its own message but shares the one from the reader.
    ProgramProbe compute;
    bool ok = true;
    std::string log = gltest::CaptureLog(Log::DebugLevel, [&] { ok = compute.LoadComputeShader(missing); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(log, why + "[ERROR] Failed to load compute shader \"" + missing + "\"\n");
}

TEST_F(ProgramTest, CompileErrorIsReportedWithNumberedListing)
{
    REQUIRE_GL_CONTEXT();
    const std::string vert = File("c_vert.glsl", kVert);
    // The undeclared name makes the compile fail, and the missing newline at the end tests the
    // last line of the listing.
    const std::string frag =
        File("c_frag.glsl", "/*%%HEADER%%*/\nout vec4 fragColor;\nvoid main() { fragColor = nope; }");

    ProgramProbe program;
    bool ok = true;
    std::string log =
        gltest::CaptureLog(Log::DebugLevel, [&] { ok = program.LoadVertexFragment(vert, frag); });
    EXPECT_FALSE(ok);
    const std::string head = "[ERROR] shader compilation error for \"" + frag + "\"!\n[ERROR] ";
    // Only the start and the end of the log are compared, because the driver's own error text
    // stands between them and differs from one driver to another.
    EXPECT_EQ(log.rfind(head, 0), 0u) << log;
    // The listing follows the info log, numbered after expansion, the last line without a newline included.
    const std::string listing = "[DEBUG] 0001: #version 460\n"
                                "[DEBUG] 0002: out vec4 fragColor;\n"
                                "[DEBUG] 0003: void main() { fragColor = nope; }\n"
                                "[DEBUG] \n"
                                "[ERROR] Failed to compile fragment shader \"" +
                                frag + "\"\n";
    // Without this guard a short log would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(log.size(), listing.size());
    EXPECT_EQ(log.substr(log.size() - listing.size()), listing) << log;
    // A failed load does not clean up at once: the stage that had compiled keeps its shader name
    // in the object.
    EXPECT_NE(program.vertShader, 0u) << "the vertex shader compiled before the fragment failed";
    EXPECT_EQ(program.fragShader, 0u);
    EXPECT_EQ(program.GetProgram(), 0u);

    // At the warning level the listing is left out.
    log = gltest::CaptureLog(Log::WarningLevel, [&] { ok = program.LoadVertexFragment(vert, frag); });
    // Leaving out the listing must not take the error itself with it, so both are checked.
    EXPECT_EQ(log.find("0001:"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to compile fragment shader"), std::string::npos) << log;

    // The same for the other stages' final message.
    const std::string badCompute =
        File("c_comp.glsl", "/*%%HEADER%%*/\nlayout(local_size_x = 1) in;\nvoid main() { x; }\n");
    // The same object is loaded again after a failure, so these steps also show that leftovers
    // from an earlier attempt do not get in the way.
    log = gltest::CaptureLog(Log::ErrorLevel, [&] { ok = program.LoadComputeShader(badCompute); });
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("[ERROR] Failed to compile compute shader \"" + badCompute + "\"\n"),
              std::string::npos)
        << log;
    // Assigning an int to the vec4 gl_Position does not compile.
    const std::string badVert = File("c_bad_vert.glsl", "/*%%HEADER%%*/\nvoid main() { gl_Position = 1; }\n");
    // The fragment source passed here is the broken one from above, so its name would appear in
    // the log if it were compiled too.
    log = gltest::CaptureLog(Log::ErrorLevel, [&] { ok = program.LoadVertexFragment(badVert, frag); });
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("[ERROR] Failed to compile vertex shader \"" + badVert + "\"\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find(frag), std::string::npos)
        << "the fragment shader is not compiled after the vertex failed";
}

TEST_F(ProgramTest, LinkErrorIsReportedWithEveryStageListed)
{
    REQUIRE_GL_CONTEXT();
    // Compiles, but the declared function has no body anywhere.
    const std::string vert =
        File("l_vert.glsl", "/*%%HEADER%%*/\nvec4 lost();\nvoid main() { gl_Position = lost(); }\n");
    const std::string frag =
        File("l_frag.glsl", "/*%%HEADER%%*/\nout vec4 c;\nvoid main() { c = vec4(1); }\n");
    Program program;
    bool ok = true;
    std::string log =
        gltest::CaptureLog(Log::DebugLevel, [&] { ok = program.LoadVertexFragment(vert, frag); });
    EXPECT_FALSE(ok);
    const std::string name = vert + " + " + frag;
    // The linker's own text follows as a warning, and its wording belongs to the driver, so the
    // expected head stops there.
    const std::string linkHead = "[ERROR] Failed to link shaders \"" + name + "\"\n[WARNING] ";
    EXPECT_EQ(log.rfind(linkHead, 0), 0u) << log;
    const std::string tail = "[ERROR] Failed to link program \"" + name +
                             "\"\n"
                             "[DEBUG] \n"
                             "[DEBUG] " +
                             vert +
                             " =\n"
                             "[DEBUG] 0001: #version 460\n"
                             "[DEBUG] 0002: vec4 lost();\n"
                             "[DEBUG] 0003: void main() { gl_Position = lost(); }\n"
                             "[DEBUG] \n"
                             "[DEBUG] " +
                             frag +
                             " =\n"
                             "[DEBUG] 0001: #version 460\n"
                             "[DEBUG] 0002: out vec4 c;\n"
                             "[DEBUG] 0003: void main() { c = vec4(1); }\n"
                             "[DEBUG] \n";
    ASSERT_GE(log.size(), tail.size()) << log;
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
    // A failed link must not leave reflection entries for a program that cannot be used.
    EXPECT_TRUE(program.Uniforms().empty());
}

TEST_F(ProgramTest, MacroExpansionRules)
{
    ProgramProbe program; // no GL needed for the text pass
    program.DefineMacro("DEFINES", "#define A\n");
    // The second text for the same name has no effect: the expected result shows #define A at both
    // markers.
    program.DefineMacro("DEFINES", "#define B\n");
    // The inserted text contains its own marker. It must stay as it is, since expanding it again
    // would never end.
    program.DefineMacro("SELF", "x /*%%SELF%%*/ y");
    // Defined before LAST, so the marker it inserts is still there when the turn of LAST comes.
    program.DefineMacro("LATER", "[/*%%LAST%%*/]");
    program.DefineMacro("LAST", "z");
    // Unknown names and a marker without its closing characters pass through unchanged, while a
    // known marker is replaced wherever it occurs. HEADER works without being defined here.
    struct Case
    {
        const char* source;
        const char* expected;
    } cases[] = {
        {"void main() {}", "void main() {}"},
        {"/*%%HEADER%%*/\nint a;\n/*%%HEADER%%*/", "#version 460\nint a;\n#version 460"},
        {"/*%%NEVER_ADDED%%*/ int a;", "/*%%NEVER_ADDED%%*/ int a;"},
        {"/*%%DEFINES%%*/|/*%%DEFINES%%*/", "#define A\n|#define A\n"},
        {"/*%%SELF%%*/", "x /*%%SELF%%*/ y"},
        {"/*%%LATER%%*/", "[z]"}, // a later entry scans what an earlier one inserted
        {"/*%%HEADER%%", "/*%%HEADER%%"},
        {"/*%%HEADER%%*//*%%HEADER%%*/", "#version 460#version 460"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(program.ApplyMacros(c.source), c.expected) << c.source;
    }
}

TEST_F(ProgramTest, DefinesReachTheCompilerAndSurviveReload)
{
    REQUIRE_GL_CONTEXT();
    const std::string vert = File("d_vert.glsl", kVert);
    const std::string frag = File("d_frag.glsl", kFrag);
    Program program;
    // Macros are applied while loading, so this has to come before the load.
    program.DefineMacro("DEFINES", "#define SOLID_GREEN\n");
    ASSERT_TRUE(program.LoadVertexFragment(vert, frag));
    const GLuint first = program.GetProgram();
    // The define removed the texture path and the vertex colour: both are gone from the tables.
    EXPECT_EQ(program.Uniforms().count("colorTex"), 0u);
    // The attribute is still declared and copied to vColor, but no later stage reads it, so the
    // linker drops it.
    EXPECT_EQ(program.Attribs().count("color"), 0u);

    // No macro is defined again before this second load. Green output further down therefore also
    // depends on the first definition having been kept.
    ASSERT_TRUE(program.LoadVertexFragment(vert, frag));
    EXPECT_FALSE(glIsProgram(first)) << "reloading deletes the previous program";
    EXPECT_EQ(program.Uniforms().count("colorTex"), 0u) << "macros are kept across loads";

    gltest::OffscreenTarget target(4);
    program.Bind();
    program.SetUniform("modelViewProjMat", glm::mat4(1.0f));
    const glm::vec3 positions[] = {{-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}};
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Only the position is supplied, as the colour attribute does not exist in this build.
    program.SetAttrib("position", positions);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Tint and gain were never set, and the green branch does not use them.
    EXPECT_EQ(target.Pixel(2, 2), (std::vector<uint8_t>{0, 255, 0, 255}));
    // The location is looked up before Delete, which empties the attribute table.
    glDisableVertexAttribArray(program.AttribLocation("position"));

    program.Delete();
    EXPECT_EQ(program.GetProgram(), 0u);
    EXPECT_TRUE(program.DebugName().empty());
    EXPECT_TRUE(program.Attribs().empty());
}

TEST_F(ProgramTest, MissingNamesWarnAndCallNothing)
{
    REQUIRE_GL_CONTEXT();
    const std::string vert = File("n_vert.glsl", kVert);
    const std::string frag = File("n_frag.glsl", kFrag);
    Program program;
    ASSERT_TRUE(program.LoadVertexFragment(vert, frag));
    program.Bind();
    // A known value in a real uniform serves as a witness: it is read back at the end to show that
    // the failed calls did not write to it.
    program.SetUniform("gain", 0.75f);
    const std::string name = program.DebugName();

    // Starts at -1 so that the 0 checked below has to come from the call.
    int location = -1;
    std::string log = gltest::CaptureLog(Log::WarningLevel,
                                         [&]
                                         {
                                             location = program.AttribLocation("normal");
                                             // The same missing name is used twice, with different
                                             // overloads, to show that the warning is repeated and
                                             // not suppressed after the first time.
                                             program.SetUniform("nothere", 1.0f);
                                             program.SetUniform("nothere", glm::mat4(1.0f));
                                             const glm::vec2 values[3] = {};
                                             program.SetAttrib("uvs", values);
                                         });
    // Zero is also a valid attribute location, so a caller can tell a missing name from a real one
    // only by the warning.
    EXPECT_EQ(location, 0);
    EXPECT_EQ(log, "[WARNING] Could not find attrib \"normal\" for program \"" + name +
                       "\"\n"
                       "[WARNING] Could not find uniform \"nothere\" for program \"" +
                       name +
                       "\"\n"
                       "[WARNING] Could not find uniform \"nothere\" for program \"" +
                       name +
                       "\"\n"
                       "[WARNING] Could not find attrib \"uvs\" for program \"" +
                       name + "\"\n");
    // The calls with unknown names must not reach GL with a bad location, which would set an error
    // flag.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    float gain = 0.0f;
    glGetUniformfv(program.GetProgram(), program.Uniforms().at("gain").loc, &gain);
    EXPECT_EQ(gain, 0.75f);
}

TEST_F(ProgramTest, ComputeProgramRunsAndHasNoAttribs)
{
    REQUIRE_GL_CONTEXT();
    // The values are changed in place, one per invocation, and a group is 64 wide to match the
    // division in RunOnIndices.
    const std::string comp = File("k_comp.glsl", R"(/*%%HEADER%%*/
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer Values { uint values[]; };
uniform uint addend;
void main() { values[gl_GlobalInvocationID.x] += addend; }
)");
    ProgramProbe program;
    ASSERT_TRUE(program.LoadComputeShader(comp));
    EXPECT_EQ(program.DebugName(), comp);
    EXPECT_NE(program.computeShader, 0u);
    // Vertex attributes exist only in programs with a vertex stage, so this table has to stay
    // empty.
    EXPECT_TRUE(program.Attribs().empty());
    ASSERT_EQ(program.Uniforms().count("addend"), 1u);

    // 128 values take two groups, so the second half is right only if the dispatch covers more
    // than one group.
    const std::vector<uint32_t> result = RunOnIndices(program, 128, 1000u);
    for (uint32_t i = 0; i < result.size(); i++)
    {
        // ASSERT stops at the first wrong value and so avoids a failure line for each of the
        // others.
        ASSERT_EQ(result[i], i + 1000) << i;
    }
}

TEST_F(ProgramTest, IncludedPiecesBuildIntoTheProgramAndFailuresSayWhere)
{
    REQUIRE_GL_CONTEXT();
    // The piece sees the including program's declarations, and the program the piece's.
    File("i_piece.glsl", "uniform uint addend;\nuint Shifted(uint v) { return v + addend * SCALE; }\n");
    // The defines stand above the include because the piece uses SCALE, and the include stands
    // above main, which calls the function from the piece.
    const std::string comp = File("i_comp.glsl", R"(/*%%HEADER%%*/
/*%%DEFINES%%*/
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer Values { uint values[]; };
#include "i_piece.glsl"
void main() { values[gl_GlobalInvocationID.x] = Shifted(values[gl_GlobalInvocationID.x]); }
)");
    Program program;
    // The macro is defined on the program, yet its text has to be visible inside the included
    // piece as well.
    program.DefineMacro("DEFINES", "#define SCALE 3u\n");
    ASSERT_TRUE(program.LoadComputeShader(comp));
    const std::vector<uint32_t> result = RunOnIndices(program, 64, 100u);
    for (uint32_t i = 0; i < result.size(); i++)
    {
        // Each value grows by the addend times SCALE, 100 * 3 = 300, so both the uniform and the
        // define must have reached the piece.
        ASSERT_EQ(result[i], i + 300) << i;
    }

    // A missing piece: one error that names the stage's file, the line and the piece; nothing is compiled.
    const std::string vert = File("i_vert.glsl", kVert);
    const std::string frag = File("i_frag.glsl", "/*%%HEADER%%*/\n#include \"i_absent.glsl\"\n");
    ProgramProbe broken;
    bool ok = true;
    std::string log =
        gltest::CaptureLog(Log::DebugLevel, [&] { ok = broken.LoadVertexFragment(vert, frag); });
    EXPECT_FALSE(ok);
    // The whole log is compared, so the failure must produce this one error and no second message
    // from the reader. The path in brackets shows that the name is looked up in the folder of the
    // including file.
    EXPECT_EQ(log, "[ERROR] Failed to load fragment shader \"" + frag + "\": \"" + frag +
                       "\" line 2 includes \"i_absent.glsl\", which cannot be read (" + dir +
                       "/i_absent.glsl: No such file or directory)\n");
    // The vertex source was readable, but the include is resolved before the first compile, so not
    // even that shader exists.
    EXPECT_EQ(broken.vertShader, 0u);
    EXPECT_EQ(broken.GetProgram(), 0u);
}

} // namespace

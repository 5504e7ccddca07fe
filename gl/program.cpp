/*
 * Builds an OpenGL program from shader files and sets its inputs by name. A load first discards
 * the previous program, then reads the sources with the macros applied, compiles, links, and
 * records the active variables with their locations. The setters look names up in those tables, so
 * they find nothing until a load has succeeded. Macros have to be defined before the load that
 * should see them; they survive Delete and so apply to later loads too.
 */
#include "gl/program.h"

#include <glm/gtc/type_ptr.hpp>

#include "app/log.h"
#include "gl/shader_text.h"

Program::Program()
{
    // Put in the list first, ahead of whatever DefineMacro adds later.
    DefineMacro("HEADER", SHADER_VERSION_LINE);
}

Program::~Program()
{
    Delete();
}

// Appends without looking for the key, so defining it twice leaves two entries in the list.
void Program::DefineMacro(const std::string& key, const std::string& value)
{
    macros.emplace_back(key, value);
}

bool Program::LoadVertexFragment(const std::string& vertFilename, const std::string& fragFilename)
{
    // The empty geometry name tells the shared loader to skip that stage.
    return LoadVertexGeometryFragment(vertFilename, std::string(), fragFilename);
}

// On failure, the shaders compiled so far, and the program if linking was reached, stay in their
// members until the next Delete, which comes from another load or from the destructor.
bool Program::LoadVertexGeometryFragment(const std::string& vertFilename, const std::string& geomFilename,
                                         const std::string& fragFilename)
{
    // Has to come before debugName is set, because Delete clears it.
    Delete();
    const bool hasGeometry = !geomFilename.empty();
    debugName = hasGeometry ? vertFilename + " + " + geomFilename + " + " + fragFilename
                            : vertFilename + " + " + fragFilename;

    std::string vertSource, geomSource, fragSource;
    // All the sources are read before any GL object is created, so a missing file costs no
    // compilation. The first failure stops the chain, and LoadSource has already logged it.
    if (!LoadSource(vertFilename, "vertex shader " + vertFilename, vertSource) ||
        (hasGeometry && !LoadSource(geomFilename, "geometry shader " + geomFilename, geomSource)) ||
        !LoadSource(fragFilename, "fragment shader \"" + fragFilename + "\"", fragSource))
    {
        return false;
    }

    if (!CompileShader(GL_VERTEX_SHADER, vertSource, vertShader, vertFilename))
    {
        Log::Error("Failed to compile vertex shader \"%s\"\n", vertFilename.c_str());
        return false;
    }
    if (hasGeometry && !CompileShader(GL_GEOMETRY_SHADER, geomSource, geomShader, geomFilename))
    {
        Log::Error("Failed to compile geometry shader \"%s\"\n", geomFilename.c_str());
        return false;
    }
    if (!CompileShader(GL_FRAGMENT_SHADER, fragSource, fragShader, fragFilename))
    {
        Log::Error("Failed to compile fragment shader \"%s\"\n", fragFilename.c_str());
        return false;
    }

    program = glCreateProgram();
    glAttachShader(program, vertShader);
    glAttachShader(program, fragShader);
    if (hasGeometry)
    {
        glAttachShader(program, geomShader);
    }
    glLinkProgram(program);

    if (!CheckLinkStatus())
    {
        Log::Error("Failed to link program \"%s\"\n", debugName.c_str());
        Log::Debug("\n");
        Log::Debug("%s =\n", vertFilename.c_str());
        // This is the text that was compiled, after macro replacement, rather than the file as it
        // stands on disk.
        PrintNumberedSource(vertSource);
        if (hasGeometry)
        {
            Log::Debug("%s =\n", geomFilename.c_str());
            PrintNumberedSource(geomSource);
        }
        Log::Debug("%s =\n", fragFilename.c_str());
        PrintNumberedSource(fragSource);
        return false;
    }

    // Locations are assigned by linking, so the tables can be filled only after it has succeeded.
    ReflectAttribs();
    ReflectUniforms();
    return true;
}

bool Program::LoadComputeShader(const std::string& computeFilename)
{
    Delete();
    debugName = computeFilename;

    std::string computeSource;
    if (!LoadSource(computeFilename, "compute shader \"" + computeFilename + "\"", computeSource))
    {
        return false;
    }

    if (!CompileShader(GL_COMPUTE_SHADER, computeSource, computeShader, computeFilename))
    {
        Log::Error("Failed to compile compute shader \"%s\"\n", computeFilename.c_str());
        return false;
    }

    program = glCreateProgram();
    glAttachShader(program, computeShader);
    glLinkProgram(program);

    if (!CheckLinkStatus())
    {
        Log::Error("Failed to link program \"%s\"\n", debugName.c_str());
        Log::Debug("\n");
        Log::Debug("%s =\n", computeFilename.c_str());
        PrintNumberedSource(computeSource);
        return false;
    }

    // A compute shader has no vertex attributes, so attribs stays empty, as Delete left it.
    ReflectUniforms();
    return true;
}

// The SetUniform overloads call glUniform*, which acts on the program in use, so Bind has to come
// before them.
void Program::Bind()
{
    glUseProgram(program);
}

int Program::AttribLocation(const std::string& name) const
{
    const ShaderVariable* attrib = FindAttrib(name);
    // An unknown name gives 0, after a warning from FindAttrib.
    return attrib ? attrib->loc : 0;
}

// Samplers are set through this overload too, with the texture unit as the value. As in the other
// overloads, a name that is not active logs a warning and makes no GL call.
void Program::SetUniform(const std::string& name, int value) const
{
    if (const ShaderVariable* uniform = FindUniform(name))
    {
        glUniform1i(uniform->loc, value);
    }
}

// GL rejects a glUniform call whose type does not match the declaration, so a uint in the shader
// needs this overload and not the int one; a literal such as 1u selects it.
void Program::SetUniform(const std::string& name, uint32_t value) const
{
    if (const ShaderVariable* uniform = FindUniform(name))
    {
        glUniform1ui(uniform->loc, value);
    }
}

void Program::SetUniform(const std::string& name, float value) const
{
    if (const ShaderVariable* uniform = FindUniform(name))
    {
        glUniform1f(uniform->loc, value);
    }
}

void Program::SetUniform(const std::string& name, const glm::vec2& value) const
{
    if (const ShaderVariable* uniform = FindUniform(name))
    {
        glUniform2fv(uniform->loc, 1, glm::value_ptr(value));
    }
}

void Program::SetUniform(const std::string& name, const glm::vec3& value) const
{
    if (const ShaderVariable* uniform = FindUniform(name))
    {
        glUniform3fv(uniform->loc, 1, glm::value_ptr(value));
    }
}

void Program::SetUniform(const std::string& name, const glm::vec4& value) const
{
    if (const ShaderVariable* uniform = FindUniform(name))
    {
        glUniform4fv(uniform->loc, 1, glm::value_ptr(value));
    }
}

void Program::SetUniform(const std::string& name, const glm::uvec3& value) const
{
    if (const ShaderVariable* uniform = FindUniform(name))
    {
        glUniform3uiv(uniform->loc, 1, glm::value_ptr(value));
    }
}

void Program::SetUniform(const std::string& name, const glm::mat4& value) const
{
    if (const ShaderVariable* uniform = FindUniform(name))
    {
        // glm stores matrices column by column, as GL expects, so no transpose is asked for.
        glUniformMatrix4fv(uniform->loc, 1, GL_FALSE, glm::value_ptr(value));
    }
}

void Program::SetAttrib(const std::string& name, const glm::vec2* values, size_t stride) const
{
    SetAttribPointer(name, 2, values, stride);
}

void Program::SetAttrib(const std::string& name, const glm::vec3* values, size_t stride) const
{
    SetAttribPointer(name, 3, values, stride);
}

void Program::SetAttrib(const std::string& name, const glm::vec4* values, size_t stride) const
{
    SetAttribPointer(name, 4, values, stride);
}

// The stride is in bytes from one vertex to the next: 28 for a vec3 interleaved with a vec4, or 0
// for packed values. While a buffer is bound to GL_ARRAY_BUFFER, GL takes the pointer as a byte
// offset into it.
void Program::SetAttribPointer(const std::string& name, int componentCount, const void* values,
                               size_t stride) const
{
    if (const ShaderVariable* attrib = FindAttrib(name))
    {
        glVertexAttribPointer(attrib->loc, componentCount, GL_FLOAT, GL_FALSE, (GLsizei)stride, values);
        // The array stays enabled; nothing in this class disables it again.
        glEnableVertexAttribArray(attrib->loc);
    }
}

// Returns the object to its unloaded state, apart from the macros. Every name is zeroed once
// deleted, so calling this again, or before any load, does nothing to GL.
void Program::Delete()
{
    debugName.clear();
    for (GLuint* shader : {&vertShader, &geomShader, &fragShader, &computeShader})
    {
        if (*shader > 0)
        {
            // A shader still attached to the program is only marked here; GL frees it when the
            // program is deleted below.
            glDeleteShader(*shader);
            *shader = 0;
        }
    }
    if (program > 0)
    {
        glDeleteProgram(program);
        program = 0;
    }
    // The recorded locations belong to the deleted program and could mean other variables in the
    // next one.
    uniforms.clear();
    attribs.clear();
}

// Works on text already in memory, with the same macro list that LoadSource passes on.
std::string Program::ApplyMacros(const std::string& source) const
{
    return ReplaceShaderMarkers(source, macros);
}

bool Program::LoadSource(const std::string& fileName, const std::string& what, std::string& sourceOut) const
{
    std::string error;
    if (LoadShaderText(fileName, macros, sourceOut, error))
    {
        return true;
    }
    // The loader may fail without giving a reason; the message then ends after the description in
    // what.
    if (error.empty())
    {
        Log::Error("Failed to load %s\n", what.c_str());
    }
    else
    {
        Log::Error("Failed to load %s: %s\n", what.c_str(), error.c_str());
    }
    return false;
}

// Writes shaderOut only on success, so after a failure the caller's member keeps the 0 that Delete
// gave it. The driver's log is printed in both cases, since a shader that compiles may still have
// warnings.
bool Program::CompileShader(GLenum type, const std::string& source, GLuint& shaderOut,
                            const std::string& name) const
{
    GLuint shader = glCreateShader(type);
    const GLchar* text = source.c_str();
    // With an explicit length GL does not search for a terminating zero.
    const GLint length = (GLint)source.size();
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);

    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled)
    {
        Log::Error("shader compilation error for \"%s\"!\n", name.c_str());
    }

    // A length of 1 is only the terminating zero: nothing to say.
    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 1)
    {
        if (compiled)
        {
            Log::Error("shader compilation warning for \"%s\"!\n", name.c_str());
        }
        std::vector<GLchar> infoLog(logLength);
        glGetShaderInfoLog(shader, logLength, nullptr, infoLog.data());
        Log::Error("%s\n", infoLog.data());
        PrintNumberedSource(source);
    }

    if (!compiled)
    {
        // Not kept in a member, so it is released here rather than left behind.
        glDeleteShader(shader);
        return false;
    }
    shaderOut = shader;
    return true;
}

bool Program::CheckLinkStatus() const
{
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        Log::Error("Failed to link shaders \"%s\"\n", debugName.c_str());
    }

    // A longer log is cut to fit, with its terminating zero included.
    GLchar infoLog[4096];
    GLsizei length = 0;
    glGetProgramInfoLog(program, sizeof(infoLog), &length, infoLog);
    // This length leaves out the terminating zero, unlike the one queried in CompileShader, so the
    // test is against 0 and not 1.
    if (length > 0)
    {
        if (linked)
        {
            Log::Warning("Warning during linking shaders \"%s\"\n", debugName.c_str());
        }
        Log::Warning("%s\n", infoLog);
    }
    return linked != 0;
}

// Numbers lines from 1 and counts empty ones: "a\n\nb" prints 0001 with a, 0002 with nothing and
// 0003 with b. A last line without a newline is printed as well.
void Program::PrintNumberedSource(const std::string& source) const
{
    int lineNumber = 1;
    size_t start = 0;
    while (start < source.size())
    {
        size_t end = source.find('\n', start);
        if (end == std::string::npos)
        {
            end = source.size();
        }
        Log::Debug("%04d: %s\n", lineNumber, source.substr(start, end - start).c_str());
        lineNumber++;
        start = end + 1;
    }
    Log::Debug("\n");
}

void Program::ReflectAttribs()
{
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &count);
    for (GLint i = 0; i < count; i++)
    {
        GLchar name[1028];
        ShaderVariable variable{};
        glGetActiveAttrib(program, (GLuint)i, sizeof(name), nullptr, &variable.size, &variable.type, name);
        // The index i only enumerates the active attributes and need not equal the location, so
        // that is asked for by name.
        variable.loc = glGetAttribLocation(program, name);
        attribs[name] = variable;
    }
}

void Program::ReflectUniforms()
{
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; i++)
    {
        GLchar name[1028];
        ShaderVariable variable{};
        // GL reports an array under the name of its first element, such as "weights[0]", and that
        // is the key it gets in the table.
        glGetActiveUniform(program, (GLuint)i, sizeof(name), nullptr, &variable.size, &variable.type, name);
        variable.loc = glGetUniformLocation(program, name);
        uniforms[name] = variable;
    }
}

// A uniform that is declared but does not affect the shader's output may be dropped by the
// compiler, and is then missing here as well. The returned pointer refers into the table and is
// valid until the next Delete.
const Program::ShaderVariable* Program::FindUniform(const std::string& name) const
{
    auto found = uniforms.find(name);
    if (found == uniforms.end())
    {
        Log::Warning("Could not find uniform \"%s\" for program \"%s\"\n", name.c_str(), debugName.c_str());
        return nullptr;
    }
    return &found->second;
}

const Program::ShaderVariable* Program::FindAttrib(const std::string& name) const
{
    auto found = attribs.find(name);
    if (found == attribs.end())
    {
        Log::Warning("Could not find attrib \"%s\" for program \"%s\"\n", name.c_str(), debugName.c_str());
        return nullptr;
    }
    return &found->second;
}

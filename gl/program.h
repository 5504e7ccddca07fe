// Program: one linked GL program (vertex + optional geometry + fragment, or one compute
// shader) loaded from files through the shader text pass (includes, then macros: gl/shader_text.h),
// with its active uniforms and attributes reflected into name tables. Needs a current GL context
// (GLEW initialised).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <GL/glew.h>
#include <glm/glm.hpp>

class Program
{
  public:
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The marker "/*%%KEY%%*/" in every later loaded source (and the files it includes) becomes value.
    void DefineMacro(const std::string& key, const std::string& value);

    bool LoadVertexFragment(const std::string& vertFilename, const std::string& fragFilename);
    // An empty geomFilename means no geometry stage.
    bool LoadVertexGeometryFragment(const std::string& vertFilename, const std::string& geomFilename,
                                    const std::string& fragFilename);
    bool LoadComputeShader(const std::string& computeFilename);

    void Bind();

    // 0 (after a warning) when the program has no such attribute.
    int AttribLocation(const std::string& name) const;

    // The program must be bound. A name the program lacks gives a warning and no GL call.
    void SetUniform(const std::string& name, int value) const;
    void SetUniform(const std::string& name, uint32_t value) const;
    void SetUniform(const std::string& name, float value) const;
    void SetUniform(const std::string& name, const glm::vec2& value) const;
    void SetUniform(const std::string& name, const glm::vec3& value) const;
    void SetUniform(const std::string& name, const glm::vec4& value) const;
    void SetUniform(const std::string& name, const glm::uvec3& value) const;
    void SetUniform(const std::string& name, const glm::mat4& value) const;

    // Points the attribute at client memory (no array buffer and vertex array 0 bound); the
    // values must stay alive until the draw call.
    void SetAttrib(const std::string& name, const glm::vec2* values, size_t stride = 0) const;
    void SetAttrib(const std::string& name, const glm::vec3* values, size_t stride = 0) const;
    void SetAttrib(const std::string& name, const glm::vec4* values, size_t stride = 0) const;

    // Releases the GL objects and the tables; the macros stay.
    void Delete();

    struct ShaderVariable
    {
        GLint size;
        GLenum type;
        GLint loc;
    };

    const std::string& DebugName() const { return debugName; }
    GLuint GetProgram() const { return program; }
    const std::unordered_map<std::string, ShaderVariable>& Uniforms() const { return uniforms; }
    const std::unordered_map<std::string, ShaderVariable>& Attribs() const { return attribs; }

  protected:
    std::string ApplyMacros(const std::string& source) const;
    // The file through the text pass; false after one error that names `what` ("vertex shader ...").
    bool LoadSource(const std::string& fileName, const std::string& what, std::string& sourceOut) const;
    bool CompileShader(GLenum type, const std::string& source, GLuint& shaderOut,
                       const std::string& name) const;
    bool CheckLinkStatus() const;
    void PrintNumberedSource(const std::string& source) const;
    void ReflectUniforms();
    void ReflectAttribs();
    const ShaderVariable* FindUniform(const std::string& name) const;
    const ShaderVariable* FindAttrib(const std::string& name) const;
    void SetAttribPointer(const std::string& name, int componentCount, const void* values,
                          size_t stride) const;

    GLuint program = 0;
    GLuint vertShader = 0;
    GLuint geomShader = 0;
    GLuint fragShader = 0;
    GLuint computeShader = 0;
    std::unordered_map<std::string, ShaderVariable> uniforms;
    std::unordered_map<std::string, ShaderVariable> attribs;
    std::vector<std::pair<std::string, std::string>> macros;
    std::string debugName;
};

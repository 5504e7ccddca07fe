/*
 * Turns splats, points and cameras into the bytes of PLY and JSON files. Splats are streamed: a
 * header with the record count, then the records in batches, and the path and string versions wrap
 * that same stream code. Points take another way, through a table of columns that BuildPly lays
 * out row by row in memory. A PLY body has no markers of its own, so in both cases the order and
 * types of the values must match the property lines of the header.
 */
#include "tools/scenegen/scene_writer.h"

#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace scenegen
{

namespace
{

// Copies the value in the machine's own byte order, which agrees with the binary_little_endian
// header on a little-endian machine.
template <typename T> void Append(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// Accepts both spellings of each PLY scalar type. Integer types drop the fraction, so 0.5 as uchar
// is stored as 0, and the value must lie in the range of the type. An unknown type throws, which
// BuildPly can trigger only when there is at least one row.
void AppendTyped(std::string& out, const std::string& type, double value)
{
    if (type == "char" || type == "int8")
        Append(out, int8_t(value));
    else if (type == "uchar" || type == "uint8")
        Append(out, uint8_t(value));
    else if (type == "short" || type == "int16")
        Append(out, int16_t(value));
    else if (type == "ushort" || type == "uint16")
        Append(out, uint16_t(value));
    else if (type == "int" || type == "int32")
        Append(out, int32_t(value));
    else if (type == "uint" || type == "uint32")
        Append(out, uint32_t(value));
    else if (type == "float" || type == "float32")
        Append(out, float(value));
    else if (type == "double" || type == "float64")
        Append(out, value);
    else
        throw std::invalid_argument("unknown PLY type " + type);
}

// The property order here is the order in which WriteGaussianRecords appends its floats; change
// both together. At degree 3 a record has 9 + 45 + 8 = 62 floats, or 248 bytes.
std::string GaussianHeader(size_t count, int restCount)
{
    std::ostringstream header;
    header << "ply\nformat binary_little_endian 1.0\nelement vertex " << count << "\n";
    for (const char* name : {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"})
    {
        header << "property float " << name << "\n";
    }
    for (int i = 0; i < restCount; ++i)
    {
        header << "property float f_rest_" << i << "\n";
    }
    for (const char* name : {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
    {
        header << "property float " << name << "\n";
    }
    header << "end_header\n";
    return header.str();
}

} // namespace

std::string BuildPly(const std::vector<PlyColumn>& columns, long long declaredCount,
                     const std::vector<std::string>& comments)
{
    // The first column sets the number of rows. Longer columns are cut to it and shorter ones are
    // filled with zeros.
    const size_t count = columns.empty() ? 0 : columns[0].values.size();
    std::ostringstream header;
    header << "ply\nformat binary_little_endian 1.0\n";
    for (const std::string& comment : comments)
    {
        header << "comment " << comment << "\n";
    }
    // A negative declaredCount stands for the real number of rows. Any other value is written as
    // given, so a header can promise 3 rows over a body of 2.
    header << "element vertex " << (declaredCount >= 0 ? (unsigned long long)declaredCount : count) << "\n";
    for (const PlyColumn& column : columns)
    {
        header << "property " << column.type << " " << column.name << "\n";
    }
    header << "end_header\n";
    std::string bytes = header.str();
    for (size_t i = 0; i < count; ++i)
    {
        for (const PlyColumn& column : columns)
        {
            AppendTyped(bytes, column.type, i < column.values.size() ? column.values[i] : 0.0);
        }
    }
    return bytes;
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    // Binary mode keeps newline bytes from being translated on Windows, which would corrupt the
    // PLY body.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

int RestCoefficientsPerChannel(int shDegree)
{
    // Degree d has (d + 1)^2 coefficients per channel, less the constant one that is stored as
    // f_dc. Degrees 0 to 3 give 0, 3, 8 and 15.
    return (shDegree + 1) * (shDegree + 1) - 1;
}

// Separate from the records so that a caller can write them in several blocks. count must be the
// total over all of those blocks.
void WriteGaussianPlyHeader(std::ostream& out, size_t count, int shDegree)
{
    const std::string header = GaussianHeader(count, 3 * RestCoefficientsPerChannel(shDegree));
    out.write(header.data(), std::streamsize(header.size()));
}

// The other arrays need an entry for each position. shRest may be empty, which writes zeros;
// otherwise it needs restCount values per splat.
void WriteGaussianRecords(std::ostream& out, const GaussianSplats& splats)
{
    const size_t count = splats.positions.size();
    const int restCount = 3 * RestCoefficientsPerChannel(splats.shDegree);
    // Records go out in batches so that a million splats need no second copy of the file.
    std::string batch;
    // At degree 3 a full batch is 4096 * 248 bytes, about 1 MB.
    const size_t batchSize = 4096;
    for (size_t i = 0; i < count; ++i)
    {
        const glm::vec3& p = splats.positions[i];
        // The three zeros fill nx, ny and nz.
        for (float v : {p.x, p.y, p.z, 0.0f, 0.0f, 0.0f})
            Append(batch, v);
        const glm::vec3& c = splats.colors[i];
        for (float v : {ShFromColor(c.r), ShFromColor(c.g), ShFromColor(c.b)})
            Append(batch, v);
        // The values of a splat lie together: at degree 3, splat 2 starts at 2 * 45 = 90.
        for (int k = 0; k < restCount; ++k)
            Append(batch, splats.shRest.empty() ? 0.0f : splats.shRest[i * size_t(restCount) + size_t(k)]);
        Append(batch, splats.opacityLogits[i]);
        const glm::vec3& s = splats.logScales[i];
        for (float v : {s.x, s.y, s.z})
            Append(batch, v);
        const glm::quat& q = splats.rotations[i];
        // rot_0 is w, so the real part goes first whatever order glm keeps in memory.
        for (float v : {q.w, q.x, q.y, q.z})
            Append(batch, v);
        // The second test flushes the last, partly filled batch: 10000 splats go out after 4096,
        // 8192 and 10000. With no splats nothing is written.
        if ((i + 1) % batchSize == 0 || i + 1 == count)
        {
            out.write(batch.data(), std::streamsize(batch.size()));
            batch.clear();
        }
    }
}

void WriteGaussianPly(std::ostream& out, const GaussianSplats& splats)
{
    WriteGaussianPlyHeader(out, splats.positions.size(), splats.shDegree);
    WriteGaussianRecords(out, splats);
}

bool WriteGaussianPly(const std::string& path, const GaussianSplats& splats)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    WriteGaussianPly(out, splats);
    return bool(out);
}

std::string GaussianPlyBytes(const GaussianSplats& splats)
{
    std::ostringstream out;
    WriteGaussianPly(out, splats);
    return out.str();
}

// colors needs an entry for each position. A row takes 27 bytes with float positions and 51 with
// double.
std::string SfmPlyBytes(const SfmPoints& points)
{
    const std::string positionType = points.doublePositions ? "double" : "float";
    std::vector<PlyColumn> columns;
    for (const char* name : {"x", "y", "z", "nx", "ny", "nz"})
    {
        columns.push_back({name, positionType, {}});
    }
    for (const char* name : {"red", "green", "blue"})
    {
        columns.push_back({name, "uchar", {}});
    }
    for (size_t i = 0; i < points.positions.size(); ++i)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            // Columns 0 to 2 are the position, 3 to 5 the normal, written as zeros, and 6 to 8 the
            // colour.
            columns[size_t(axis)].values.push_back(points.positions[i][axis]);
            columns[size_t(axis) + 3].values.push_back(0.0);
            columns[size_t(axis) + 6].values.push_back(points.colors[i][axis]);
        }
    }
    return BuildPly(columns);
}

bool WriteSfmPly(const std::string& path, const SfmPoints& points)
{
    return WriteFile(path, SfmPlyBytes(points));
}

// Builds a camera whose x axis points right, y down and z forward. eye must differ from target,
// and the view must not run parallel to worldUp, since either would normalise a zero vector.
TrainingCamera LookAtCamera(int id, const glm::vec3& eye, const glm::vec3& target, const glm::vec3& worldUp,
                            int width, int height, float fovY)
{
    TrainingCamera camera;
    camera.id = id;
    std::ostringstream name;
    // Pads to five digits: id 7 gives 00007.png.
    name << std::setw(5) << std::setfill('0') << id << ".png";
    camera.imgName = name.str();
    camera.width = width;
    camera.height = height;
    camera.position = eye;
    const glm::vec3 forward = glm::normalize(target - eye);
    const glm::vec3 right = glm::normalize(glm::cross(forward, worldUp));
    // Forward and right are perpendicular unit vectors, so this needs no normalising. For a camera
    // on +z looking level along -z, right is +x and down is -y.
    const glm::vec3 down = glm::cross(forward, right);
    // The axes are the columns, so the matrix takes camera directions to world directions.
    camera.rotation = glm::mat3(right, down, forward);
    // The focal length in pixels: a height of 768 and a field of view of pi / 4 give 384 / tan(pi
    // / 8), about 927. fx is the same, so pixels are square.
    camera.fy = 0.5f * float(height) / std::tan(0.5f * fovY);
    camera.fx = camera.fy;
    return camera;
}

std::string CamerasJsonText(const std::vector<TrainingCamera>& cameras)
{
    std::ostringstream text;
    // 17 significant digits are enough to read back the same double.
    text << std::setprecision(17);
    text << "[";
    for (size_t i = 0; i < cameras.size(); ++i)
    {
        const TrainingCamera& c = cameras[i];
        text << (i ? ", " : "") << "{\"id\": " << c.id << ", \"img_name\": \"" << c.imgName
             << "\", \"width\": " << c.width << ", \"height\": " << c.height << ", \"position\": ["
             << double(c.position.x) << ", " << double(c.position.y) << ", " << double(c.position.z)
             << "], \"rotation\": [";
        for (int r = 0; r < 3; ++r)
        {
            // glm indexes by column first, so fixing r and stepping the first index writes row r.
            // The JSON therefore holds the matrix as a list of rows, with the camera's right axis
            // in the first entry of each.
            text << (r ? ", " : "") << "[" << double(c.rotation[0][r]) << ", " << double(c.rotation[1][r])
                 << ", " << double(c.rotation[2][r]) << "]";
        }
        text << "], \"fy\": " << double(c.fy) << ", \"fx\": " << double(c.fx) << "}";
    }
    text << "]";
    return text.str();
}

bool WriteCamerasJson(const std::string& path, const std::vector<TrainingCamera>& cameras)
{
    return WriteFile(path, CamerasJsonText(cameras));
}

} // namespace scenegen

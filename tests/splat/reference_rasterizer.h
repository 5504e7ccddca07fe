// A small CPU reference of the 3D Gaussian-splatting rasterisation the scenes are trained with,
// written from its math, for comparing the viewer's images against. Everything is done in the
// training camera's frame (x right, y down, z forward) and in image pixels with row 0 at the top and
// pixel (i, j) sampled at (i, j), the view axis projecting to (W/2 - 0.5, H/2 - 0.5) unless the
// camera says otherwise.
// Double precision throughout, so the reference is not the noisier side of a comparison. A scene
// trained antialiased keeps the weight the 0.3 px^2 dilation would add: its opacity is scaled by
// sqrt(det before / det after the dilation).
#pragma once

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "splat/gaussian_cloud.h"

namespace reference
{

struct Camera
{
    glm::dmat4 worldToCamera; // into the training camera's frame: x right, y down, z forward
    double fx = 0.0;
    double fy = 0.0;
    int width = 0;
    int height = 0;
};

// RGB, row 0 at the top.
struct ImageRGB
{
    int width = 0;
    int height = 0;
    std::vector<glm::dvec3> pixels;
    glm::dvec3& At(int x, int y) { return pixels[size_t(y) * width + x]; }
    const glm::dvec3& At(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// An image read back from GL (row 0 at the bottom) with its rows turned to this image's order.
inline ImageRGB FromBottomUp(const std::vector<glm::vec4>& pixels, int width, int height)
{
    ImageRGB image;
    image.width = width;
    image.height = height;
    image.pixels.resize(pixels.size());
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            image.At(x, height - 1 - y) = glm::dvec3(pixels[size_t(y) * width + x]);
        }
    }
    return image;
}

// Real spherical harmonics up to degree 3; coefficient j of channel c as the PLY stores it.
inline glm::dvec3 ShColor(const GaussianRecord& g, int degree, const glm::dvec3& dir)
{
    const double c0 = 0.28209479177387814, c1 = 0.4886025119029199;
    const double c2[5] = {1.0925484305920792, -1.0925484305920792, 0.31539156525252005, -1.0925484305920792,
                          0.5462742152960396};
    const double c3[7] = {-0.5900435899266435, 2.890611442640554, -0.4570457994644658, 0.3731763325901154,
                          -0.4570457994644658, 1.445305721320277, -0.5900435899266435};
    const double x = dir.x, y = dir.y, z = dir.z;
    const double xx = x * x, yy = y * y, zz = z * z;
    double basis[16] = {c0,
                        -c1 * y,
                        c1 * z,
                        -c1 * x,
                        c2[0] * x * y,
                        c2[1] * y * z,
                        c2[2] * (2 * zz - xx - yy),
                        c2[3] * x * z,
                        c2[4] * (xx - yy),
                        c3[0] * y * (3 * xx - yy),
                        c3[1] * x * y * z,
                        c3[2] * y * (4 * zz - xx - yy),
                        c3[3] * z * (2 * zz - 3 * xx - 3 * yy),
                        c3[4] * x * (4 * zz - xx - yy),
                        c3[5] * z * (xx - yy),
                        c3[6] * x * (xx - 3 * yy)};
    const int count = (degree + 1) * (degree + 1);
    glm::dvec3 color(0.0);
    for (int c = 0; c < 3; ++c)
    {
        for (int j = 0; j < count; ++j)
        {
            const double k = j == 0 ? g.f_dc[c] : g.f_rest[15 * c + j - 1];
            color[c] += basis[j] * k;
        }
    }
    return glm::max(color + 0.5, glm::dvec3(0.0));
}

struct Projected
{
    glm::dvec2 mean;  // pixels
    glm::dvec3 conic; // inverse 2D covariance: xx, xy, yy
    glm::dvec3 color;
    double opacity = 0.0;
    double depth = 0.0;
    glm::ivec2 tileMin, tileMax; // tiles [min, max) the rasteriser assigns the Gaussian to
};

// Front-to-back compositing over a black background, in 16 x 16 pixel tiles as the rasteriser
// assigns Gaussians to them. principalPoint: where the view axis projects, in pixels; unset, the
// image's centre (W/2 - 0.5, H/2 - 0.5). An off-centre axis is an asymmetric view, as a headset's eye
// has; the Jacobian is still clamped about the image's centre.
inline ImageRGB Rasterize(const std::vector<GaussianRecord>& gaussians, const Camera& cam, int shDegree,
                          std::optional<glm::dvec2> principalPoint = std::nullopt, bool antialiased = false)
{
    const int tile = 16;
    const glm::ivec2 grid((cam.width + tile - 1) / tile, (cam.height + tile - 1) / tile);
    const glm::dmat4 cameraToWorld = glm::inverse(cam.worldToCamera);
    const glm::dvec3 eye(cameraToWorld[3]);
    const glm::dmat3 w(cam.worldToCamera);
    const glm::dvec2 centre(0.5 * cam.width - 0.5, 0.5 * cam.height - 0.5);
    const glm::dvec2 principal = principalPoint.value_or(centre);
    // Tangents of the image's centre, and how far off it the Jacobian may be taken.
    const double midX = (centre.x - principal.x) / cam.fx, midY = (centre.y - principal.y) / cam.fy;
    const double limX = 1.3 * 0.5 * cam.width / cam.fx, limY = 1.3 * 0.5 * cam.height / cam.fy;

    std::vector<Projected> projected;
    for (const GaussianRecord& g : gaussians)
    {
        const glm::dvec3 world(g.position[0], g.position[1], g.position[2]);
        const glm::dvec3 t = glm::dvec3(cam.worldToCamera * glm::dvec4(world, 1.0));
        if (t.z <= 0.2)
        {
            continue;
        }
        glm::dquat q(g.rot[0], g.rot[1], g.rot[2], g.rot[3]);
        const double len = glm::length(q);
        q = len > 0 ? q / len : glm::dquat(1, 0, 0, 0);
        const glm::dmat3 r = glm::mat3_cast(q);
        const glm::dmat3 s(glm::dvec3(std::exp(g.scale[0]), 0, 0), glm::dvec3(0, std::exp(g.scale[1]), 0),
                           glm::dvec3(0, 0, std::exp(g.scale[2])));
        const glm::dmat3 sigma = r * s * glm::transpose(s) * glm::transpose(r);

        const double tx = std::clamp(t.x / t.z, midX - limX, midX + limX) * t.z;
        const double ty = std::clamp(t.y / t.z, midY - limY, midY + limY) * t.z;
        glm::dmat3 jac(0.0);
        jac[0][0] = cam.fx / t.z;
        jac[2][0] = -cam.fx * tx / (t.z * t.z);
        jac[1][1] = cam.fy / t.z;
        jac[2][1] = -cam.fy * ty / (t.z * t.z);
        const glm::dmat3 tm = jac * w;
        const glm::dmat3 cov = tm * sigma * glm::transpose(tm);
        const double a = cov[0][0] + 0.3, b = cov[0][1], c = cov[1][1] + 0.3;
        const double det = a * c - b * b;
        if (det == 0.0)
        {
            continue;
        }
        Projected p;
        p.conic = glm::dvec3(c / det, -b / det, a / det);
        const double mid = 0.5 * (a + c);
        const double lambda = mid + std::sqrt(std::max(0.1, mid * mid - det));
        const double radius = std::ceil(3.0 * std::sqrt(lambda));
        p.mean = glm::dvec2(cam.fx * t.x / t.z + principal.x, cam.fy * t.y / t.z + principal.y);
        for (int k = 0; k < 2; ++k)
        {
            p.tileMin[k] = std::min(grid[k], std::max(0, int((p.mean[k] - radius) / tile)));
            p.tileMax[k] = std::min(grid[k], std::max(0, int((p.mean[k] + radius + tile - 1) / tile)));
        }
        if (p.tileMin.x >= p.tileMax.x || p.tileMin.y >= p.tileMax.y)
        {
            continue;
        }
        p.color = ShColor(g, shDegree, glm::normalize(world - eye));
        p.opacity = 1.0 / (1.0 + std::exp(-double(g.opacity)));
        if (antialiased)
        {
            // Trained antialiased: the dilation adds no weight.
            p.opacity *= std::sqrt(std::max(cov[0][0] * cov[1][1] - cov[0][1] * cov[0][1], 0.0) / det);
        }
        p.depth = t.z;
        projected.push_back(p);
    }
    std::stable_sort(projected.begin(), projected.end(),
                     [](const Projected& l, const Projected& r) { return l.depth < r.depth; });

    ImageRGB image;
    image.width = cam.width;
    image.height = cam.height;
    image.pixels.assign(size_t(cam.width) * cam.height, glm::dvec3(0.0));
    for (int y = 0; y < cam.height; ++y)
    {
        for (int x = 0; x < cam.width; ++x)
        {
            const glm::ivec2 pixelTile(x / tile, y / tile);
            double transmittance = 1.0;
            glm::dvec3 color(0.0);
            for (const Projected& p : projected)
            {
                if (pixelTile.x < p.tileMin.x || pixelTile.x >= p.tileMax.x || pixelTile.y < p.tileMin.y ||
                    pixelTile.y >= p.tileMax.y)
                {
                    continue;
                }
                const glm::dvec2 d = p.mean - glm::dvec2(x, y);
                const double power =
                    -0.5 * (p.conic.x * d.x * d.x + p.conic.z * d.y * d.y) - p.conic.y * d.x * d.y;
                if (power > 0.0)
                {
                    continue;
                }
                const double alpha = std::min(0.99, p.opacity * std::exp(power));
                if (alpha < 1.0 / 255.0)
                {
                    continue;
                }
                const double next = transmittance * (1.0 - alpha);
                if (next < 0.0001)
                {
                    break;
                }
                color += p.color * alpha * transmittance;
                transmittance = next;
            }
            image.At(x, y) = color;
        }
    }
    return image;
}

// PSNR in dB of two images of values clamped to [0, 1].
inline double Psnr(const ImageRGB& a, const ImageRGB& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
    {
        const glm::dvec3 d = glm::clamp(a.pixels[i], 0.0, 1.0) - glm::clamp(b.pixels[i], 0.0, 1.0);
        sum += glm::dot(d, d);
    }
    const double mse = sum / (3.0 * double(a.pixels.size()));
    return mse > 0 ? 10.0 * std::log10(1.0 / mse) : 200.0;
}

} // namespace reference

// make_ksplat.mjs IN.ply OUT.ksplat LEVEL SH_DEGREE: a .ksplat written by the three.js viewer's own
// PLY parser and splat buffer generator, at compression level LEVEL (0 to 2) with SH bands up to
// SH_DEGREE. Test fixtures only; installed beside the oracle's node_modules by install_oracle.sh.
import { readFileSync, writeFileSync } from 'node:fs';
import * as GaussianSplats3D from '@mkkellogg/gaussian-splats-3d';

const [input, output, level, degree] = process.argv.slice(2);
if (!degree) {
    console.error('usage: node make_ksplat.mjs IN.ply OUT.ksplat LEVEL SH_DEGREE');
    process.exit(2);
}
const bytes = readFileSync(input);
const ply = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const splats = GaussianSplats3D.PlyParser.parseToUncompressedSplatArray(ply, Number(degree));
// Splats of alpha 1/255 and more, one section, the viewer's default bucket layout.
const generator = GaussianSplats3D.SplatBufferGenerator.getStandardGenerator(1, Number(level));
const buffer = generator.generateFromUncompressedSplatArray(splats);
writeFileSync(output, Buffer.from(buffer.bufferData));
console.log(`${output}: ${buffer.getSplatCount()} splats, compression level ${level}`);

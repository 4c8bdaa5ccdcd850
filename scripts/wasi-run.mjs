// Runs a WASI command module under Node.js: node wasi-run.mjs [--dir DIR]... MODULE [ARG...]
// Each DIR is the one part of the file system the module sees, under its own
// path; its exit status is the module's.
import { readFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import { WASI } from 'node:wasi';

const args = process.argv.slice(2), preopens = {};
while (args[0] === '--dir') {
    const dir = resolve(args[1]);
    preopens[dir] = dir;
    args.splice(0, 2);
}
const wasi = new WASI({ version: 'preview1', args, env: {}, preopens, returnOnExit: true });
const module = await WebAssembly.compile(await readFile(args[0]));
const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasi.wasiImport });
process.exitCode = wasi.start(instance);

'use strict';

// The smallest module that uses a v128 value: a browser that validates it
// runs the SIMD module, any other the scalar one.
const simdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 8, 1, 6, 0, 65, 0,
    253, 15, 11]);
const moduleFiles = { simd: 'rgb2ycbcr-simd.wasm', scalar: 'rgb2ycbcr-scalar.wasm' };
const moduleTitles = { simd: 'WebAssembly SIMD', scalar: 'WebAssembly scalar (this browser has no SIMD)' };

// A module embedded by modules.js, else the file beside the page.
async function moduleBytes(name) {
    const embedded = globalThis.rgb2ycbcrModules && globalThis.rgb2ycbcrModules[name];
    if (embedded)
        return Uint8Array.from(atob(embedded), (c) => c.charCodeAt(0));
    const response = await fetch(moduleFiles[name]);
    if (!response.ok)
        throw new Error(`${moduleFiles[name]}: ${response.status} ${response.statusText}`);
    return new Uint8Array(await response.arrayBuffer());
}

// The module imports nothing: the C library it carries makes no system
// call on the way of a conversion.
async function loadModule() {
    const name = WebAssembly.validate(simdProbe) ? 'simd' : 'scalar';
    const module = await WebAssembly.compile(await moduleBytes(name));
    const imports = WebAssembly.Module.imports(module).map((i) => `${i.module}.${i.name}`);
    if (imports.length)
        throw new Error(`the module imports ${imports.join(', ')}, which this page does not provide`);
    const { exports } = await WebAssembly.instantiate(module);
    if (exports._initialize)
        exports._initialize();
    return { name, exports, area: null };
}

// Memory for a picture's RGB and its planes, taken past the module's end
// by growing its memory, where the module's own allocator never hands it
// out.  An area stays for the next picture, and grows in place while it is
// the last thing in memory.
function workArea(wasm, pixels) {
    const align = 64, bytes = 6 * pixels + 4 * align;
    const memory = wasm.exports.memory;
    if (!wasm.area || wasm.area.bytes < bytes) {
        const end = memory.buffer.byteLength;
        const start = wasm.area && wasm.area.start + wasm.area.bytes === end ? wasm.area.start : end;
        const pages = Math.ceil((start + bytes - end) / 65536);
        if (pages > 0)
            memory.grow(pages);
        wasm.area = { start, bytes: memory.buffer.byteLength - start };
    }
    const aligned = (at) => Math.ceil(at / align) * align;
    const rgb = aligned(wasm.area.start), y = aligned(rgb + 3 * pixels), cb = aligned(y + pixels);
    return { rgb, y, cb, cr: aligned(cb + pixels) };
}

function cString(memory, at) {
    const bytes = new Uint8Array(memory.buffer, at);
    return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
}

const median = (values) => values.slice().sort((a, b) => a - b)[values.length >> 1];

// Converts through the C interface, then times it: each run repeats the
// conversion, as often as it takes to fill 20 ms or more, since the
// browser's clock is coarse (0.1 ms).
function convert(wasm, rgb) {
    const pixels = rgb.length / 3, memory = wasm.exports.memory;
    const at = workArea(wasm, pixels);
    new Uint8Array(memory.buffer, at.rgb, rgb.length).set(rgb);
    const run = (repeat) => {
        const start = performance.now();
        for (let i = 0; i < repeat; ++i) {
            const code = wasm.exports.ycbcr_rgb_to_planes(at.rgb, rgb.length, at.y, at.cb, at.cr, pixels);
            if (code !== 0)
                throw new Error(wasm.exports.ycbcr_strerror ? cString(memory, wasm.exports.ycbcr_strerror(code))
                                                            : `the conversion failed with code ${code}`);
        }
        return performance.now() - start;
    };
    let repeat = 1, took = run(repeat);
    while (took < 20 && repeat < 1 << 24)
        took = run(repeat *= 2);
    const runs = [took / repeat];
    while (runs.length < (took > 200 ? 3 : 7))
        runs.push(run(repeat) / repeat);
    const plane = (offset) => new Uint8Array(memory.buffer, offset, pixels).slice();
    return { planes: [plane(at.y), plane(at.cb), plane(at.cr)], ms: median(runs), runs: runs.length, repeat };
}

// The real-number BT.601 limited-range formula, rounded once, in integers
// scaled by 255000 so that no evaluation order or tie can move it: every
// scaled value is positive, and half rounds up.
function formula(r, g, b) {
    const round = (scaled) => Math.floor((scaled + 127500) / 255000);
    return [round(4080000 + 65481 * r + 128553 * g + 24966 * b),
        round(32640000 - 37797 * r - 74203 * g + 112000 * b),
        round(32640000 + 112000 * r - 93786 * g - 18214 * b)];
}

// Per pixel and channel, how far the plane is from the formula (3 for
// anything over 2), the worst of the three, and the counts of each.
function formulaErrors(rgb, planes) {
    const pixels = planes[0].length;
    const errors = [0, 1, 2, 3].map(() => new Uint8Array(pixels));
    const counts = [0, 1, 2, 3].map(() => [0, 0, 0, 0]);
    for (let p = 0; p < pixels; ++p) {
        const expected = formula(rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2]);
        let worst = 0;
        for (let c = 0; c < 3; ++c) {
            const error = Math.min(3, Math.abs(planes[c][p] - expected[c]));
            errors[c][p] = error;
            ++counts[c][error];
            worst = Math.max(worst, error);
        }
        errors[3][p] = worst;
        ++counts[3][worst];
    }
    return { errors, counts };
}

// The canvas keeps colours premultiplied by their alpha, which changes the
// RGB of translucent pixels; where there are any, the browser's image
// decoder (in a secure context) gives them as stored, as the command takes
// them.
async function decode(file) {
    const bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    let pixels = context.getImageData(0, 0, canvas.width, canvas.height).data, order = [0, 1, 2];
    let translucent = 0;
    for (let p = 3; p < pixels.length; p += 4)
        translucent += pixels[p] !== 255;
    if (translucent && typeof ImageDecoder !== 'undefined') {
        const stored = await storedPixels(file, canvas.width, canvas.height).catch(() => null);
        if (stored) {
            ({ pixels, order } = stored);
            translucent = 0;
        }
    }
    const rgb = new Uint8Array(pixels.length / 4 * 3);
    for (let p = 0, count = pixels.length / 4; p < count; ++p)
        for (let c = 0; c < 3; ++c)
            rgb[3 * p + c] = pixels[4 * p + order[c]];
    return { width: canvas.width, height: canvas.height, rgb, translucent };
}

// The first frame's four bytes a pixel as the file stores them, and where
// R, G and B lie in each; null where the decoder gives another format or
// size.
async function storedPixels(file, width, height) {
    const orders = { RGBA: [0, 1, 2], RGBX: [0, 1, 2], BGRA: [2, 1, 0], BGRX: [2, 1, 0] };
    const decoder = new ImageDecoder({ data: file.stream(), type: file.type || 'image/png',
        colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    try {
        const { image } = await decoder.decode();
        const fits = image.codedWidth === width && image.codedHeight === height;
        const order = fits ? orders[image.format] : null;
        const pixels = new Uint8Array(4 * width * height);
        if (order)
            await image.copyTo(pixels, { layout: [{ offset: 0, stride: 4 * width }] });
        image.close();
        return order ? { pixels, order } : null;
    } finally {
        decoder.close();
    }
}

// Draws a picture of the given size, each pixel's RGB from colour(p).
function paint(id, width, height, colour) {
    const canvas = document.getElementById(id);
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    const image = context.createImageData(width, height), data = image.data;
    for (let p = 0; p < width * height; ++p) {
        const [r, g, b] = colour(p);
        data[4 * p] = r;
        data[4 * p + 1] = g;
        data[4 * p + 2] = b;
        data[4 * p + 3] = 255;
    }
    context.putImageData(image, 0, 0);
}

const errorColours = [null, [255, 217, 138], [224, 0, 108], [0, 80, 255]];

function paintErrorMap(shown) {
    const { width, height, planes, errors } = shown;
    const which = document.querySelector('input[name=map]:checked').value;
    const error = errors[which === 'worst' ? 3 : Number(which)];
    paint('error-map', width, height, (p) => {
        if (error[p])
            return errorColours[error[p]];
        const grey = 24 + (planes[0][p] >> 1);
        return [grey, grey, grey];
    });
}

function showCounts(counts) {
    const rows = document.querySelectorAll('#counts tbody tr');
    counts.forEach((row, c) => row.forEach((count, e) => {
        rows[c].cells[e + 1].textContent = count.toLocaleString('en-US');
    }));
}

// The command's own y4m: one 4:4:4 frame at its default rate, under the
// header that the module writes, as the command's library does.
const y4mHeaderMax = 96, i444 = 0; // YCBCR_Y4M_HEADER_MAX, YCBCR_FORMAT_I444
function y4m(wasm, width, height, planes) {
    const { exports } = wasm, at = exports.malloc(y4mHeaderMax);
    if (!at)
        throw new Error('no memory for the y4m header');
    const length = exports.ycbcr_y4m_header(at, y4mHeaderMax, width, height, 25, 1, i444);
    const header = new Uint8Array(exports.memory.buffer, at, length).slice();
    exports.free(at);
    if (!length)
        throw new Error(`no y4m stream has ${width}x${height} frames`);
    return new Blob([header, 'FRAME\n', ...planes], { type: 'video/x-yuv4mpeg' });
}

function offer(id, blob, name) {
    const link = document.getElementById(id);
    if (link.href)
        URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(blob);
    link.download = name;
}

function setStatus(state, text) {
    const status = document.getElementById('status');
    status.dataset.state = state;
    status.textContent = text;
}

// From file://, where nothing can be fetched, the modules come from
// modules.js, where it was made.
function embeddedModules() {
    if (location.protocol !== 'file:')
        return Promise.resolve();
    return new Promise((resolve) => {
        const script = document.createElement('script');
        script.src = 'modules.js';
        script.onload = script.onerror = resolve;
        document.head.append(script);
    });
}

let wasm = null, shown = null;
const modulePromise = embeddedModules().then(loadModule).then((loaded) => {
    wasm = loaded;
    const module = document.getElementById('module');
    module.dataset.module = wasm.name;
    module.textContent = `module: ${moduleTitles[wasm.name]}`;
    return loaded;
}, (error) => {
    const hint = location.protocol === 'file:' ? ' (serve this folder: python3 -m http.server --bind 127.0.0.1)' : '';
    document.getElementById('module').textContent = `module: not loaded: ${error.message}${hint}`;
    setStatus('error', 'no module, no conversion');
    return null;
});

async function show(file) {
    if (!await modulePromise)
        return;
    try {
        setStatus('converting', `converting ${file.name}`);
        const picture = await decode(file);
        const { width, height, rgb } = picture;
        const result = convert(wasm, rgb);
        const { planes } = result, pixels = width * height;
        const { errors, counts } = formulaErrors(rgb, planes);
        shown = { width, height, planes, errors };
        paint('picture', width, height, (p) => [rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2]]);
        ['plane-y', 'plane-cb', 'plane-cr'].forEach((id, c) => paint(id, width, height, (p) => {
            const v = planes[c][p];
            return [v, v, v];
        }));
        paintErrorMap(shown);
        zoom();
        showCounts(counts);
        document.getElementById('size').textContent = `${width}x${height}, ${pixels.toLocaleString('en-US')} pixels`;
        const time = result.ms >= 1 ? `${result.ms.toFixed(1)} ms` : `${(result.ms * 1000).toFixed(2)} µs`;
        document.getElementById('speed').textContent = `conversion ${time}, ` +
            `${(pixels / result.ms / 1000).toFixed(1)} Mpix/s (median of ${result.runs} runs of ${result.repeat})`;
        const base = file.name.replace(/\.[^.]*$/, '') || 'picture';
        offer('get-y4m', y4m(wasm, width, height, planes), `${base}.y4m`);
        offer('get-yuv', new Blob(planes), `${base}.yuv`);
        const note = picture.translucent ? `; ${picture.translucent} translucent pixels, whose RGB the browser's ` +
                'canvas keeps premultiplied, may differ from the file\'s' : '';
        setStatus('done', `${file.name} converted${note}`);
    } catch (error) {
        setStatus('error', `${file.name}: ${error.message}`);
    }
}

// Zoomed, every image is a whole number of CSS pixels a pixel, and the
// views scroll as one, so that each shows the same pixels.
function zoom() {
    const factor = document.getElementById('zoom').value;
    const panels = document.getElementById('panels');
    panels.classList.toggle('zoomed', factor !== 'fit');
    for (const canvas of panels.querySelectorAll('canvas'))
        canvas.style.width = factor === 'fit' ? '' : `${canvas.width * factor}px`;
}

document.getElementById('zoom').addEventListener('change', zoom);
const views = document.querySelectorAll('.view');
views.forEach((view) => view.addEventListener('scroll', () => {
    for (const other of views)
        if (other !== view && (other.scrollLeft !== view.scrollLeft || other.scrollTop !== view.scrollTop))
            other.scrollTo(view.scrollLeft, view.scrollTop);
}));
document.getElementById('file').addEventListener('change', (event) => {
    if (event.target.files.length)
        show(event.target.files[0]);
});
document.querySelectorAll('input[name=map]').forEach((input) => input.addEventListener('change', () => {
    if (shown)
        paintErrorMap(shown);
}));
const drop = document.getElementById('drop');
document.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
});
document.addEventListener('dragleave', () => drop.classList.remove('over'));
document.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    if (event.dataTransfer.files.length)
        show(event.dataTransfer.files[0]);
});

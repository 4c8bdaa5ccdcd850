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

// Memory for a picture's four bytes a pixel, its planes and the image
// entry point's two structs, taken past the module's end by growing its
// memory, where the module's own allocator never hands it out.  An area
// stays for the next picture, and grows in place while it is the last
// thing in memory.
function workArea(wasm, pixels) {
    const align = 64, bytes = 7 * pixels + 6 * align;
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
    const pixels4 = aligned(wasm.area.start), y = aligned(pixels4 + 4 * pixels), cb = aligned(y + pixels);
    const cr = aligned(cb + pixels), image = aligned(cr + pixels);
    return { pixels: pixels4, y, cb, cr, image, planes: image + align };
}

// The image entry point's layouts and formats, as rgb2ycbcr.h numbers them.
const layouts = { RGBA: 2, BGRA: 3 }, i444 = 0;
const formats = { 444: 0, 422: 1, 420: 2, nv12: 3 };

// A chroma's samples across and down for a picture (the mean of 2 or 2x2
// pixels, over those that are there in a last odd column or row), and the
// bytes of a chroma row: NV12 holds a Cb and a Cr a sample.
function chromaSize(chroma, width, height) {
    const across = chroma === '444' ? width : (width + 1) >> 1;
    const down = chroma === '420' || chroma === 'nv12' ? (height + 1) >> 1 : height;
    return { across, down, row: chroma === 'nv12' ? 2 * across : across };
}

// struct ycbcr_image and struct ycbcr_planes as wasm32 lays them out: every
// field a 32-bit word (pointers, size_t and enums alike).
function writeStructs(memory, at, width, height, layout, chroma = '444') {
    const { row } = chromaSize(chroma, width, height);
    new Uint32Array(memory.buffer, at.image, 5).set([at.pixels, width, height, 4 * width, layouts[layout]]);
    new Uint32Array(memory.buffer, at.planes, 7).set([formats[chroma], at.y, width, at.cb, row, at.cr, row]);
}

function cString(memory, at) {
    const bytes = new Uint8Array(memory.buffer, at);
    return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
}

const median = (values) => values.slice().sort((a, b) => a - b)[values.length >> 1];

// Times run(repeat), a loop of repeat conversions: as often as it takes to
// fill 20 ms or more, since the browser's clock is coarse (0.1 ms); the
// median of 3 or 7 such runs.
function timed(run) {
    let repeat = 1, took = run(repeat);
    while (took < 20 && repeat < 1 << 24)
        took = run(repeat *= 2);
    const runs = [took / repeat];
    while (runs.length < (took > 200 ? 3 : 7))
        runs.push(run(repeat) / repeat);
    return { ms: median(runs), runs: runs.length, repeat };
}

// Converts the picture's four bytes a pixel, as the canvas (or the image
// decoder) gives them, through the image entry point, then times that
// alone, and with reading the canvas and handing its pixels to the module
// before each conversion.
function convert(wasm, picture) {
    const { width, height, pixels, layout, readCanvas } = picture, count = width * height;
    const memory = wasm.exports.memory, at = workArea(wasm, count);
    const convertOnce = () => {
        const code = wasm.exports.ycbcr_convert_image(at.image, at.planes, 1);
        if (code !== 0)
            throw new Error(wasm.exports.ycbcr_strerror ? cString(memory, wasm.exports.ycbcr_strerror(code))
                                                        : `the conversion failed with code ${code}`);
    };
    const loop = (body) => (repeat) => {
        const start = performance.now();
        for (let i = 0; i < repeat; ++i)
            body();
        return performance.now() - start;
    };
    new Uint8Array(memory.buffer, at.pixels, pixels.length).set(pixels);
    writeStructs(memory, at, width, height, layout);
    convertOnce();
    const plane = (offset) => new Uint8Array(memory.buffer, offset, count).slice();
    const planes = [plane(at.y), plane(at.cb), plane(at.cr)];
    const alone = timed(loop(convertOnce));
    const withRead = timed(loop(() => {
        new Uint8Array(memory.buffer, at.pixels, 4 * count).set(readCanvas());
        writeStructs(memory, at, width, height, 'RGBA');
        convertOnce();
    }));
    return { planes, alone, withRead, at };
}

// The planes of the picture (still in the module's memory) with its
// chroma subsampled as chosen: Y, Cb and Cr at their sizes, or Y and the
// interleaved CbCr of NV12.
function convertChroma(wasm, picture, at, chroma) {
    const { width, height, layout } = picture, memory = wasm.exports.memory;
    const { row, down } = chromaSize(chroma, width, height);
    new Uint8Array(memory.buffer, at.pixels, picture.pixels.length).set(picture.pixels);
    writeStructs(memory, at, width, height, layout, chroma);
    const code = wasm.exports.ycbcr_convert_image(at.image, at.planes, 1);
    if (code !== 0)
        throw new Error(`the conversion to ${chroma} failed with code ${code}`);
    const plane = (offset, bytes) => new Uint8Array(memory.buffer, offset, bytes).slice();
    const y = plane(at.y, width * height), chromaBytes = row * down;
    return chroma === 'nv12' ? [y, plane(at.cb, chromaBytes)] : [y, plane(at.cb, chromaBytes), plane(at.cr, chromaBytes)];
}

// Cb and Cr one sample each, from the planes of any chroma: NV12's pairs
// taken apart.
function chromaPlanes(chroma, planes) {
    if (chroma !== 'nv12')
        return planes.slice(1);
    const pairs = planes[1], cb = new Uint8Array(pairs.length >> 1), cr = new Uint8Array(pairs.length >> 1);
    for (let k = 0; k < cb.length; ++k) {
        cb[k] = pairs[2 * k];
        cr[k] = pairs[2 * k + 1];
    }
    return [cb, cr];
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

// The formula scaled by 255000 (so that no evaluation order or tie can
// move it) of channel c, 0 for Y, 1 for Cb, 2 for Cr.
function scaledFormula(c, r, g, b) {
    return [4080000 + 65481 * r + 128553 * g + 24966 * b, 32640000 - 37797 * r - 74203 * g + 112000 * b,
        32640000 + 112000 * r - 93786 * g - 18214 * b][c];
}

// Per pixel and channel, how far the plane is from the formula (3 for
// anything over 2), the worst of the three, and the counts of each.  A
// subsampled Cb or Cr sample is held to the formula averaged over the
// pixels it covers, rounded once; its error stands in the map for each of
// them, and is counted once, as a sample, where Y and the worst are
// counted a pixel.
function formulaErrors({ width, height, pixels: bytes, order }, chroma, y, cb, cr) {
    const pixels = width * height, { across, down } = chromaSize(chroma, width, height);
    const rows = down === height ? 1 : 2, columns = across === width ? 1 : 2;
    const errors = [0, 1, 2, 3].map(() => new Uint8Array(pixels));
    const counts = [0, 1, 2, 3].map(() => [0, 0, 0, 0]);
    const rgb = (p) => [bytes[4 * p + order[0]], bytes[4 * p + order[1]], bytes[4 * p + order[2]]];
    for (let p = 0; p < pixels; ++p) {
        const error = Math.min(3, Math.abs(y[p] - formula(...rgb(p))[0]));
        errors[0][p] = error;
        ++counts[0][error];
    }
    [cb, cr].forEach((plane, k) => {
        const channel = errors[k + 1];
        for (let sy = 0; sy < down; ++sy)
            for (let sx = 0; sx < across; ++sx) {
                const y0 = sy * rows, y1 = Math.min(height, y0 + rows), x0 = sx * columns;
                const x1 = Math.min(width, x0 + columns), n = (y1 - y0) * (x1 - x0);
                let sum = 0;
                for (let py = y0; py < y1; ++py)
                    for (let px = x0; px < x1; ++px)
                        sum += scaledFormula(k + 1, ...rgb(py * width + px));
                const expected = Math.floor((sum + n * 127500) / (n * 255000));
                const error = Math.min(3, Math.abs(plane[sy * across + sx] - expected));
                ++counts[k + 1][error];
                for (let py = y0; py < y1; ++py)
                    channel.fill(error, py * width + x0, py * width + x1);
            }
    });
    for (let p = 0; p < pixels; ++p) {
        const worst = Math.max(errors[0][p], errors[1][p], errors[2][p]);
        errors[3][p] = worst;
        ++counts[3][worst];
    }
    return { errors, counts };
}

// The picture's four bytes a pixel, RGBA as the canvas gives them, to go
// to the module as they are.  The canvas keeps colours premultiplied by
// their alpha, which changes the RGB of translucent pixels; where there are
// any, the browser's image decoder (in a secure context) gives them as
// stored, as the command takes them, in RGBA or BGRA.
async function decode(file) {
    const bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    const readCanvas = () => context.getImageData(0, 0, canvas.width, canvas.height).data;
    let pixels = readCanvas(), layout = 'RGBA', translucent = 0;
    for (let p = 3; p < pixels.length; p += 4)
        translucent += pixels[p] !== 255;
    if (translucent && typeof ImageDecoder !== 'undefined') {
        const stored = await storedPixels(file, canvas.width, canvas.height).catch(() => null);
        if (stored) {
            ({ pixels, layout } = stored);
            translucent = 0;
        }
    }
    const order = layout === 'RGBA' ? [0, 1, 2] : [2, 1, 0];
    return { width: canvas.width, height: canvas.height, pixels, layout, order, translucent, readCanvas };
}

// The first frame's four bytes a pixel as the file stores them, and their
// layout; null where the decoder gives another format or size.
async function storedPixels(file, width, height) {
    const layouts = { RGBA: 'RGBA', RGBX: 'RGBA', BGRA: 'BGRA', BGRX: 'BGRA' };
    const decoder = new ImageDecoder({ data: file.stream(), type: file.type || 'image/png',
        colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    try {
        const { image } = await decoder.decode();
        const fits = image.codedWidth === width && image.codedHeight === height;
        const layout = fits ? layouts[image.format] : null;
        const pixels = new Uint8Array(4 * width * height);
        if (layout)
            await image.copyTo(pixels, { layout: [{ offset: 0, stride: 4 * width }] });
        image.close();
        return layout ? { pixels, layout } : null;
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

// The command's own y4m: one frame at its default rate, under the header
// that the module writes, as the command's library does (C444, C422 or
// C420jpeg).
const y4mHeaderMax = 96; // YCBCR_Y4M_HEADER_MAX
function y4m(wasm, width, height, planes, chroma) {
    const { exports } = wasm, at = exports.malloc(y4mHeaderMax);
    if (!at)
        throw new Error('no memory for the y4m header');
    const length = exports.ycbcr_y4m_header(at, y4mHeaderMax, width, height, 25, 1, formats[chroma]);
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
    if (!blob) {
        link.removeAttribute('href');
        return;
    }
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

const chromaTitles = { 444: '4:4:4', 422: '4:2:2', 420: '4:2:0', nv12: 'NV12' };

// The chosen chroma of the picture shown: its Cb and Cr views (a sample
// drawn over the pixels it covers, so that the views stay side by side),
// the error map and counts, and the downloads.
function showChroma() {
    const chroma = document.getElementById('chroma').value;
    const { picture, at, name } = shown, { width, height } = picture;
    const planes = convertChroma(wasm, picture, at, chroma), [cb, cr] = chromaPlanes(chroma, planes);
    const { errors, counts } = formulaErrors(picture, chroma, planes[0], cb, cr);
    Object.assign(shown, { planes: [planes[0], cb, cr], errors });
    const { across, down } = chromaSize(chroma, width, height);
    const sample = (p) => Math.floor(Math.floor(p / width) * down / height) * across +
        Math.floor((p % width) * across / width);
    [['plane-cb', cb], ['plane-cr', cr]].forEach(([id, plane]) => paint(id, width, height, (p) => {
        const v = plane[sample(p)];
        return [v, v, v];
    }));
    paintErrorMap(shown);
    zoom();
    showCounts(counts);
    const title = chromaTitles[chroma], tagged = chroma !== 'nv12'; // y4m has no tag for NV12
    offer('get-y4m', tagged && y4m(wasm, width, height, planes, chroma), `${name}.y4m`);
    offer('get-yuv', new Blob(planes), `${name}.${chroma === 'nv12' ? 'nv12' : 'yuv'}`);
    document.getElementById('get-y4m').textContent =
        tagged ? `Download .y4m (${title}, limited range)` : 'No .y4m for NV12 (y4m has no tag for it)';
    document.getElementById('get-yuv').textContent = chroma === 'nv12'
        ? 'Download bare planes (.nv12: Y, then Cb and Cr side by side)'
        : `Download bare planes (.yuv, ${title}: Y, then Cb, then Cr)`;
}

async function show(file) {
    if (!await modulePromise)
        return;
    try {
        setStatus('converting', `converting ${file.name}`);
        const picture = await decode(file);
        const { width, height, pixels: bytes, order } = picture;
        const result = convert(wasm, picture);
        const { planes } = result, pixels = width * height;
        const name = file.name.replace(/\.[^.]*$/, '') || 'picture';
        shown = { width, height, planes, picture, at: result.at, name };
        paint('picture', width, height, (p) => order.map((c) => bytes[4 * p + c]));
        paint('plane-y', width, height, (p) => {
            const v = planes[0][p];
            return [v, v, v];
        });
        showChroma();
        document.getElementById('size').textContent = `${width}x${height}, ${pixels.toLocaleString('en-US')} pixels`;
        const figure = ({ ms, runs, repeat }) => `${ms >= 1 ? `${ms.toFixed(1)} ms` : `${(ms * 1000).toFixed(2)} µs`}, ` +
            `${(pixels / ms / 1000).toFixed(1)} Mpix/s (median of ${runs} runs of ${repeat})`;
        document.getElementById('speed').textContent =
            `conversion ${figure(result.alone)}; with reading the canvas ${figure(result.withRead)}`;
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
document.getElementById('chroma').addEventListener('change', () => {
    if (!shown)
        return;
    try {
        showChroma();
    } catch (error) {
        setStatus('error', error.message);
    }
});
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

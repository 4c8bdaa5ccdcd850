// The page in headless Chromium: each picture the test makes, chosen or
// dropped, gives the native command's bytes in both downloads and the
// native oracle's error counts, at 4:4:4 and in each subsampled chroma,
// from the SIMD module and, where SIMD is missing, from the scalar one.  Run by check-page, which passes the paths.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, test } from 'node:test';
import zlib from 'node:zlib';

const { CHROMIUM, SITE, COMMAND, ORACLE, WORK, TEMP, NODE_MODULES } = process.env;
const { chromium } = createRequire(path.join(NODE_MODULES, 'x.js'))('playwright-core');

function crc32(bytes) {
    let crc = ~0;
    for (const byte of bytes) {
        crc ^= byte;
        for (let k = 0; k < 8; ++k)
            crc = (crc >>> 1) ^ (0xEDB88320 & -(crc & 1));
    }
    return ~crc >>> 0;
}

// An 8-bit RGB or RGBA PNG with IHDR, IDAT and IEND alone: no gamma,
// colour profile or sRGB chunk for the browser to convert by.
function png(width, height, samples, channels) {
    const chunk = (type, data) => {
        const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
        const framed = Buffer.alloc(body.length + 8);
        framed.writeUInt32BE(data.length, 0);
        body.copy(framed, 4);
        framed.writeUInt32BE(crc32(body), body.length + 4);
        return framed;
    };
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0);
    header.writeUInt32BE(height, 4);
    header.set([8, channels === 4 ? 6 : 2, 0, 0, 0], 8);
    const row = channels * width, rows = Buffer.alloc(height * (1 + row));
    for (let y = 0; y < height; ++y)
        rows.set(samples.subarray(row * y, row * (y + 1)), y * (1 + row) + 1);
    return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
        chunk('IDAT', zlib.deflateSync(rows, { level: 1 })), chunk('IEND', Buffer.alloc(0))]);
}

// A picture's samples, RGB or RGBA as colour(x, y, p) gives them, and its
// RGB alone.
function picture(width, height, colour, channels = 3) {
    const samples = Buffer.alloc(channels * width * height), rgb = Buffer.alloc(3 * width * height);
    for (let y = 0, p = 0; y < height; ++y)
        for (let x = 0; x < width; ++x, ++p) {
            const pixel = colour(x, y, p);
            samples.set(pixel, channels * p);
            rgb.set(pixel.slice(0, 3), 3 * p);
        }
    return { width, height, samples, channels, rgb };
}

let seed = 2026;
const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;

// Hues across, from white through full colour to black down, with a band
// of pseudo-random pixels and a grey ramp below: a size of no whole
// blocks, every kind of pixel, and something to look at.
function scene() {
    return picture(301, 201, (x, y) => {
        if (y >= 170)
            return y < 186 ? [random(), random(), random()] : Array(3).fill(Math.round(x * 255 / 300));
        const hue = x / 301 * 6, f = hue - Math.floor(hue), v = Math.min(1, 2 - y / 85), s = Math.min(1, y / 85);
        const rgb = [[1, f, 0], [1 - f, 1, 0], [0, 1, f], [0, 1 - f, 1], [f, 0, 1], [1, 0, 1 - f]][Math.floor(hue)];
        return rgb.map((c) => Math.round(255 * v * (1 - s + s * c)));
    });
}

// Cases: a picture each, and how the page is given it.
const cases = [
    { name: 'scene', make: scene, by: 'choosing' },
    { name: 'every-colour', make: () => picture(4096, 4096, (x, y, p) => [p >> 16, (p >> 8) & 255, p & 255]), by: 'choosing' },
    { name: 'translucent', make: () => picture(67, 45, () => [random(), random(), random(), random()], 4), by: 'dropping' },
    { name: 'one-pixel', make: () => picture(1, 1, () => [255, 0, 128]), by: 'dropping' },
];

let server, context, site;
const pageErrors = [];

function serve() {
    return new Promise((resolve, reject) => {
        server = spawn('/usr/bin/python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', SITE, '0'],
            { stdio: ['ignore', 'pipe', 'ignore'] });
        let said = '';
        server.stdout.on('data', (data) => {
            const port = (said += data).match(/port (\d+)/);
            if (port)
                resolve(`http://127.0.0.1:${port[1]}/`);
        });
        server.on('exit', (code) => reject(new Error(`http.server ended with status ${code}`)));
    });
}

before(async () => {
    site = await serve();
    context = await chromium.launchPersistentContext(path.join(TEMP, 'profile'), {
        executablePath: CHROMIUM,
        headless: true,
        chromiumSandbox: process.getuid() !== 0,
        args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync'],
        acceptDownloads: true,
        viewport: { width: 1600, height: 760 },
    });
    for (const { name, make } of cases) {
        const { width, height, samples, channels, rgb } = make();
        fs.writeFileSync(path.join(TEMP, `${name}.png`), png(width, height, samples, channels));
        fs.writeFileSync(path.join(TEMP, `${name}.rgb`), rgb);
    }
});

after(async () => {
    await context?.close();
    server?.kill();
});

async function openPage({ withoutSimd = false, url = site } = {}) {
    const page = await context.newPage();
    page.on('pageerror', (error) => pageErrors.push(error.message));
    if (withoutSimd)
        await page.addInitScript(() => {
            WebAssembly.validate = () => false;
        });
    await page.goto(url);
    await page.waitForSelector('#module[data-module], #status[data-state=error]');
    assert.ok(await page.$('#module[data-module]'), await page.textContent('#module'));
    return page;
}

async function give(page, file, by) {
    if (by === 'choosing')
        return page.setInputFiles('#file', file);
    const bytes = [...fs.readFileSync(file)];
    const transfer = await page.evaluateHandle(([name, bytes]) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], name, { type: 'image/png' }));
        return transfer;
    }, [path.basename(file), bytes]);
    await page.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
}

async function download(page, id) {
    const [file] = await Promise.all([page.waitForEvent('download'), page.click(`#${id}`)]);
    const saved = path.join(TEMP, `page-${file.suggestedFilename()}`);
    await file.saveAs(saved);
    return { name: file.suggestedFilename(), bytes: fs.readFileSync(saved) };
}

// The error map's pixels in each error's colour: 1, 2 and more.
function mapColours(page) {
    return page.$eval('#error-map', (canvas) => {
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const colours = ['255,217,138', '224,0,108', '0,80,255'], found = [0, 0, 0, 0];
        for (let i = 0; i < data.length; i += 4)
            ++found[colours.indexOf(`${data[i]},${data[i + 1]},${data[i + 2]}`) + 1];
        return found;
    });
}

// Converts the case's picture in the page and checks everything against
// the command and the oracle; returns the page.
async function check(page, { name, by }, module) {
    const png = path.join(TEMP, `${name}.png`);
    await give(page, png, by);
    await page.waitForSelector('#status:is([data-state=done], [data-state=error])', { timeout: 120000 });
    assert.equal(await page.getAttribute('#status', 'data-state'), 'done', await page.textContent('#status'));
    assert.equal(await page.getAttribute('#module', 'data-module'), module);
    assert.match(await page.textContent('#module'), module === 'simd' ? /SIMD/ : /scalar/);
    // The conversion alone, and with reading the canvas, side by side.
    const figure = /([\d.]+) (ms|µs), ([\d.]+) Mpix\/s \(median of \d+ runs of \d+\)/.source;
    const speedText = await page.textContent('#speed');
    const speed = speedText.match(new RegExp(`^conversion ${figure}; with reading the canvas ${figure}$`));
    assert.ok(speed && [1, 3, 4, 6].every((k) => Number(speed[k]) > 0), speedText);
    console.log(`${name}, ${module}: ${speedText}`);

    for (const [id, extension] of [['get-y4m', 'y4m'], ['get-yuv', 'yuv']]) {
        const expected = path.join(TEMP, `${name}-command.${extension}`);
        if (!fs.existsSync(expected))
            execFileSync(COMMAND, [png, expected]);
        const got = await download(page, id);
        assert.equal(got.name, `${name}.${extension}`);
        assert.ok(got.bytes.equals(fs.readFileSync(expected)), `${name}: the page's .${extension} differs from the command's`);
    }

    const oracle = JSON.parse(execFileSync(ORACLE, [path.join(TEMP, `${name}.rgb`), path.join(TEMP, `${name}-command.yuv`)]));
    const shown = await page.$$eval('#counts tbody tr', (rows) => rows.map((row) =>
        [...row.cells].slice(1).map((cell) => Number(cell.textContent.replace(/,/g, '')))));
    assert.deepEqual(shown, oracle, `${name}: the page's error counts differ from the oracle's`);
    return oracle;
}

const shownCounts = (page) => page.$$eval('#counts tbody tr', (rows) => rows.map((row) =>
    [...row.cells].slice(1).map((cell) => Number(cell.textContent.replace(/,/g, '')))));

// Each subsampled chroma chosen for the picture shown: the downloads are
// the command's for that chroma, and the counts the oracle's, each Cb and
// Cr sample against the formula averaged over its pixels.  NV12 has no y4m
// tag, so it offers the bare planes alone.
async function checkChroma(page, { name }) {
    const png = path.join(TEMP, `${name}.png`);
    const { width, height } = await page.$eval('#picture', (canvas) => ({ width: canvas.width, height: canvas.height }));
    for (const chroma of ['422', '420', 'nv12']) {
        await page.selectOption('#chroma', chroma);
        const nv12 = chroma === 'nv12', flags = nv12 ? ['--to', 'nv12'] : ['--chroma', chroma];
        const downloads = nv12 ? [['get-yuv', 'nv12']] : [['get-y4m', 'y4m'], ['get-yuv', 'yuv']];
        for (const [id, extension] of downloads) {
            const expected = path.join(TEMP, `${name}-command-${chroma}.${extension}`);
            execFileSync(COMMAND, [...flags, png, expected]);
            const got = await download(page, id);
            assert.equal(got.name, `${name}.${extension}`);
            assert.ok(got.bytes.equals(fs.readFileSync(expected)), `${name}: the page's ${chroma} .${extension} differs`);
        }
        if (nv12)
            assert.equal(await page.getAttribute('#get-y4m', 'href'), null, `${name}: a y4m offered for NV12`);
        const planes = path.join(TEMP, `${name}-command-420.yuv`);
        const oracle = JSON.parse(execFileSync(ORACLE, [path.join(TEMP, `${name}.rgb`),
            nv12 ? planes : path.join(TEMP, `${name}-command-${chroma}.yuv`), `${width}`, `${height}`,
            nv12 ? '420' : chroma]));
        assert.deepEqual(await shownCounts(page), oracle, `${name}: the page's ${chroma} counts differ from the oracle's`);
        assert.deepEqual(oracle.map((row) => row[3]), [0, 0, 0, 0], `${name}: a ${chroma} error over 2`);
        await page.check('input[name=map][value="worst"]');
        assert.deepEqual((await mapColours(page)).slice(1), oracle[3].slice(1), `${name}: the ${chroma} map of worst`);
    }
    await page.selectOption('#chroma', '444');
}

test('each picture in the SIMD module gives the command\'s bytes and the oracle\'s counts', async () => {
    const page = await openPage();
    for (const one of cases) {
        const counts = await check(page, one, 'simd');
        if (one.name !== 'every-colour')
            await checkChroma(page, one);
        assert.deepEqual(counts.map((row) => row[3]), [0, 0, 0, 0], `${one.name}: an error over 2`);
        if (one.name === 'every-colour')
            assert.deepEqual(counts[0], [8988842, 7470995, 317379, 0]);
        if (one.name === 'scene') {
            await page.screenshot({ path: path.join(WORK, 'page.png') });
            for (const [row, map] of ['0', '1', '2', 'worst'].entries()) {
                await page.check(`input[name=map][value="${map}"]`);
                assert.deepEqual((await mapColours(page)).slice(1), counts[row].slice(1), `the map of ${map}`);
            }
            await page.selectOption('#zoom', '8');
            await page.$eval('#plane-cb', (canvas) => canvas.parentElement.scrollTo(900, 400));
            await page.waitForFunction(() => [...document.querySelectorAll('.view')].every((view) =>
                view.scrollLeft === 900 && view.scrollTop === 400));
            assert.deepEqual(await page.$$eval('#panels canvas', (all) => all.map((canvas) => canvas.clientWidth)),
                Array(5).fill(8 * 301));
            await page.selectOption('#zoom', 'fit');
        }
    }
    await page.close();
});

test('without SIMD the page takes the scalar module, with the same bytes', async () => {
    const page = await openPage({ withoutSimd: true });
    for (const one of cases.filter((one) => one.name !== 'every-colour')) {
        await check(page, one, 'scalar');
        await checkChroma(page, one);
    }
    await page.close();
});

test('from file://, the page takes the modules embedded beside it', async () => {
    const page = await openPage({ url: `file://${path.join(SITE, 'index.html')}` });
    await check(page, cases[0], 'simd');
    await page.close();
});

test('the page raised no error', () => assert.deepEqual(pageErrors, []));

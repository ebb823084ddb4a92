// The test's web browser: opens the link it is given, as a desktop hands a link to its browser, in
// Debian's Chromium (headless), and pays on the local payment page. The page's self-made certificate
// is accepted only for the public key of the certificate file named by VL_BROWSER_CERT.
//   node pay.mjs <payment page URL>
import { createHash, X509Certificate } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const url = process.argv[2];
const certificate = new X509Certificate(readFileSync(process.env.VL_BROWSER_CERT));
const spki = createHash('sha256')
  .update(certificate.publicKey.export({ type: 'spki', format: 'der' }))
  .digest('base64');
const profile = mkdtempSync(path.join(tmpdir(), 'vl-browser-'));
const args = [
  `--ignore-certificate-errors-spki-list=${spki}`,
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // The browser keeps its own secrets in its profile: it shares the session bus with the program,
  // and a browser asking the desktop's keyring can hold it while the program stores its session.
  '--password-store=basic',
];
// Chromium's own sandbox cannot run as root.
if (process.getuid() === 0) args.push('--no-sandbox');

const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  userDataDir: profile,
  args,
  // Nor does it start the desktop's accessibility bus on the session bus it shares with the program:
  // the program's own accessibility bridge would then wait on that new bus.
  env: { ...process.env, NO_AT_BRIDGE: '1' },
});
try {
  const page = await browser.newPage();
  const opened = await page.goto(url, { waitUntil: 'load' });
  if (!opened || !opened.ok()) throw new Error(`the payment page answered ${opened ? opened.status() : 'nothing'}`);
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#pay')]);
  await page.waitForSelector('#paid');
  console.log(`BROWSER_PAID ${new URL(url).pathname}`);
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}

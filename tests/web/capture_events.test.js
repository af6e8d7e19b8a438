// Capture on the back end's change notice: each "tallowby:clipboard-changed" event is one poll,
// handled in arrival order, one at a time, none dropped and none saved twice.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {deferred, emitHostEvent, pageSession} from './harness.js';
import {hostWith, open as openWith, status, textClip, until} from './page_fixtures.js';

const session = pageSession();
const open = (host, options) => openWith(session.browser, session.server, host, options);
const EVENT = 'tallowby:clipboard-changed';
const snippets = (page) => page.locator('.result-card .snippet').allTextContents();

// A back end whose saves wait until the test lets each one finish.
function heldSaves() {
  const pending = [];
  const host = hostWith([textClip(1700000100, 'older clip')], {
    read_clipboard_snapshot: null,
    save_clipboard_snapshot: ({sequence}) => {
      const done = deferred();
      pending.push({sequence, done});
      return done.promise.then(() => {
        const {content, ...clip} = textClip(1700000200 + sequence, 'not shown');
        return clip;
      });
    },
  });
  return {host, pending};
}

describe('capture on the change notice', () => {
  test('a burst of copies is saved in order, none dropped, none twice', async () => {
    const {host, pending} = heldSaves();
    const page = await open(host, {storage: {'tallowby.autoCapture.v1': 'on'}});
    const saves = () => host.callsOf('save_clipboard_snapshot').map((args) => args.sequence);

    await emitHostEvent(page, EVENT, {sequence: 11, text: 'copy one', too_large: false});
    await until(() => pending.length === 1, 'the first save');
    // Copies told of while one is being saved wait their turn: the same copy told twice (the
    // notice and a poll), and an older one answered late, are no new copies.
    for (const [sequence, text] of [
             [12, 'copy two'], [12, 'copy two'], [13, 'copy three'], [10, 'older copy'], [14, 'copy four']]) {
      await emitHostEvent(page, EVENT, {sequence, text, too_large: false});
    }
    assert.deepEqual(saves(), [11], 'a second save started before the first ended');
    for (let i = 0; i < 4; i += 1) {
      await until(() => pending.length === i + 1, `save ${i + 1}`);
      assert.equal(saves().length, i + 1);
      pending[i].done.resolve();
    }
    await until(async () => (await snippets(page))[0] === 'copy four', 'the last copy first');
    assert.deepEqual(saves(), [11, 12, 13, 14]);
    assert.deepEqual(
        (await snippets(page)).slice(0, 5), ['copy four', 'copy three', 'copy two', 'copy one', 'older clip']);
    assert.match(await status(page), /^Auto captured clipboard at .+\.$/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('the page\'s own copy, an empty text, a repeat and a copy too large are not saved', async () => {
    const {host, pending} = heldSaves();
    const page = await open(host, {storage: {'tallowby.autoCapture.v1': 'on'}});
    await page.locator('.result-card', {hasText: 'older clip'}).locator('.card-title').click();
    await until(async () => (await status(page)) === 'Copied clip to clipboard.', 'copy');

    await emitHostEvent(page, EVENT, {sequence: 21, text: 'older clip', too_large: false});
    // The status shows at the next render (a favourite toggle renders, status unchanged).
    await until(async () => {
      await page.locator('.result-card', {hasText: 'older clip'}).locator('.favoriteBtn').click();
      return (await status(page)) === 'Ignored Tallowby\'s own copied input.';
    }, 'own copy ignored');
    await emitHostEvent(page, EVENT, {sequence: 22, text: '  ', too_large: false});
    await emitHostEvent(page, EVENT, {sequence: 23, text: null, too_large: true});
    await until(
        async () =>
            (await status(page)) === 'Not captured: the copied text is larger than 4 MiB, the most a clip keeps.',
        'the size said',
    );
    await emitHostEvent(page, EVENT, {sequence: 24, text: 'kept once', too_large: false});
    await until(() => pending.length === 1, 'the one save');
    pending[0].done.resolve();
    await until(async () => (await snippets(page))[0] === 'kept once', 'saved');
    await emitHostEvent(page, EVENT, {sequence: 25, text: 'kept once', too_large: false});
    await emitHostEvent(page, EVENT, {sequence: 26, text: 'after', too_large: false});
    await until(() => pending.length === 2, 'the next save');
    pending[1].done.resolve();
    assert.deepEqual(host.callsOf('save_clipboard_snapshot'), [{sequence: 24}, {sequence: 26}]);

    // Off: copies told of are not saved (on again, the next copy is).
    await page.click('#autoCaptureToggle');
    await emitHostEvent(page, EVENT, {sequence: 27, text: 'while off', too_large: false});
    await page.click('#autoCaptureToggle');
    await emitHostEvent(page, EVENT, {sequence: 28, text: 'on again', too_large: false});
    await until(() => pending.length === 3, 'the save after turning on');
    pending[2].done.resolve();
    assert.deepEqual(host.callsOf('save_clipboard_snapshot').at(-1), {sequence: 28});
    assert.equal(host.callsOf('save_clipboard_snapshot').length, 3);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

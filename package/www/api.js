// The page's requests: one POST to the app's API per action, every reply
// checked; and the NAS's own login step.
import { REPLY } from './codes.js';
import { explain, technical } from './messages.js';

const LOGIN = '/nas/login';
const API = '/kelvara/api';

// What the page does when a reply says the session has ended.
let sessionEnded = () => {};
export function whenSessionEnds(handler) {
  sessionEnded = handler;
}

// Sends one request; resolves to the reply object.  A failed reply (or no
// answer) becomes an exception with its code, the plain sentence and the
// technical text.
export async function call(params) {
  let reply = null;
  try {
    const response = await fetch(API, {
      method: 'POST',
      // the header marks the page's own requests: the NAS takes changes only with it
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-Kelvara-Request': '1' },
      body: new URLSearchParams(params).toString(),
      credentials: 'same-origin',
    });
    reply = await response.json();
  } catch (e) {
    throw { code: 0, text: explain(params, 0, null), tech: technical(params, 0, null, e.message) };
  }
  if (reply.success) return reply;
  if (reply.error_code === REPLY.SESSION_ENDED) sessionEnded(reply);
  throw { code: reply.error_code, reply, text: explain(params, reply.error_code, reply),
          tech: technical(params, reply.error_code, reply) };
}

// The NAS's login step sets the session cookie itself (HttpOnly: no script
// ever sees it); the page only hands it the key.
// Resolves to whether the NAS took the key.
export async function logIn(key) {
  try {
    const response = await fetch(LOGIN, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ key, app: 'kelvara' }).toString(),
      credentials: 'same-origin',
    });
    return response.ok && (await response.json()).success === true;
  } catch (e) {
    // the settings' own request then tells that the session is missing
    return false;
  }
}


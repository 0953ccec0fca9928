// What the page holds, in two records: what it knows (from the program, and where it is) and
// what the user typed or chose and has not saved yet. Every module reads and writes these two;
// the timers and flags of a module's own work stay in that module.

// What the page knows.
export const known = {
  os: 'windows',        // from the state and the setup scan
  mode: 'boot',         // boot, setup, login, app, saving, quit, blocked
  view: 'dashboard',    // the open tab
  state: null,          // the last answer of GET /api/state
  stateKey: '',         // its view key; empty when it is stale or none
  setupRefused: '',     // why the setup routes refused this browser (it did not open the setup address)
  lastLogKey: null,     // time and text of the newest activity entry seen
  maps: null,           // GET /api/maps: { maps, rotation, running }, or { error, running }
  fixSkipped: null,     // the names the last "Fix map names" left as they were: [{ name, reason }]
  options: null,        // GET /api/options: { options, running }, or { error, running }
  weapons: null,        // GET /api/weapons: { weapons, raw, running }, or { error, running }
  playerActions: null,  // from GET /api/actions, asked once after the first signed-in state
  botPollSeen: { value: 0, at: 0 },  // when this page saw the bot's last_poll change (monotonic)
  console: [],          // the console's exchanges, { cmd, answer, err }, the last 30
  consoleBusy: false,
  offline: false,       // the last poll got no answer at all
  openGroups: new Set(['Server', 'Gameplay']),  // the game settings' groups shown open
  history: {},          // GET /api/history by range ('24h', '7d'): the checked answer, or { error, detail }
  seen: null,           // GET /api/players/seen: { total, offset, limit, players }, or { error }
};

// What the user typed or chose and has not saved: it survives every redraw.
export const drafts = {
  mapFilter: '',        // "Find a map"
  shuffle: null,        // the Server panel's shuffle box once touched, else conf.shuffle
  settings: {},         // live number settings typed but not saved: key -> text
  rotation: null,       // the rotation editor's text, or null before the map data came
  rotationBase: '',     // the saved list (joined) that the editor was made from or last followed
  fileFilter: '',       // "Find a map file"
  preset: '',           // the chosen saved rotation
  presetName: '',       // the name typed for a new preset
  messages: null,       // { text, interval, enabled } once edited
  say: '',              // "Send a message now"
  bot: null,            // an edited copy of the bot settings
  options: {},          // game settings: "file:key" -> new value
  command: '',          // the console's command field
  weaponFilter: '',     // "Find a weapon"
  wizard: null,         // the setup wizard's record while it runs
  historyRange: '24h',  // the "Players online" chart's time span: '24h' or '7d'
  historyTable: { line: false, maps: false },  // the charts shown as tables
  seenQuery: '',        // the Players tab's search
  seenSort: 'last_seen',  // its sort key
  seenOffset: 0,        // the first row of its page
};

// The parts of the signed-in state, each of the expected shape.
export function gs() { return (known.state && known.state.state) || {}; }
export function missions() { return Array.isArray(gs().missions) ? gs().missions : []; }
export function players() { return Array.isArray(gs().players) ? gs().players : []; }
export const isLinux = () => known.os === 'linux';

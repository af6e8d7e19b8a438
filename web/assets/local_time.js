// Times in the user's locale, each style through one formatter kept for the page's life.
// `toLocaleString` builds a fresh date format on every call, whose memory lies outside the script
// heap until the collector comes round; the list formats a time for every card on each render.

const INVALID_DATE = "Invalid Date";

function localFormat(options) {
  let formatter = null;
  // `when`: a Date or milliseconds since the epoch. An invalid time reads as `toLocaleString` gives it.
  return (when) => {
    const date = when instanceof Date ? when : new Date(when);
    if (Number.isNaN(date.getTime())) return INVALID_DATE;
    formatter ??= new Intl.DateTimeFormat(undefined, options);
    return formatter.format(date);
  };
}

// As `toLocaleTimeString()` without options.
export const formatTime = localFormat({ hour: "numeric", minute: "numeric", second: "numeric" });

export const formatHourMinute = localFormat({ hour: "2-digit", minute: "2-digit" });

const formatThisYearDate = localFormat({ month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" });
const formatOtherYearDate = localFormat({ year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" });

// The one style of a clip's or a sync's time in every view: month, day, hour and minute, with the
// year when it is not the current one (a history spans years). `now`: the current time.
export function formatClipDate(when, now = Date.now()) {
  const date = when instanceof Date ? when : new Date(when);
  const thisYear = !Number.isNaN(date.getTime()) && date.getFullYear() === new Date(now).getFullYear();
  return thisYear ? formatThisYearDate(date) : formatOtherYearDate(date);
}

// The clipboard format the pages copy with.

export function activeFormat(settings) {
  const formats = settings?.formats ?? [];
  return formats.find((f) => f.name === settings.active_format_name) ?? formats[0] ?? null;
}

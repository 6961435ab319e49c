// Applies a colour theme: the root attribute picks the palette, local storage keeps it for the next start.

export const THEME_KEY = 'vorlane-theme';

export const themeStore = {
  setTheme(theme) {
    document.documentElement.setAttribute('data-theme', theme);
    localStorage.setItem(THEME_KEY, theme);
  }
};

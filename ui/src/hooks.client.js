// Route failures go to the console only; the router's own "Internal Error" is what the page shows.
export function handleError({ error }) {
  console.error(error);
}

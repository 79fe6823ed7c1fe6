<?php
// Every value from the request is escaped before it is shown.
function h($text) { return htmlspecialchars((string)$text, ENT_QUOTES, 'UTF-8'); }
$name = $_REQUEST['name'] ?? '';
$colour = $_REQUEST['colour'] ?? '';
?>
<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Form</title>
</head>
<body>
<h1>A small form</h1>
<?php if ($name !== '') { ?>
<p>Hello, <?= h($name) ?>! Your favourite colour is <?= h($colour === '' ? 'a secret' : $colour) ?>.</p>
<p>The request came as <?= h($_SERVER['REQUEST_METHOD'] ?? '') ?>.</p>
<?php } ?>
<form method="post" action="form.php">
<p><label>Name: <input type="text" name="name" value="<?= h($name) ?>"></label></p>
<p><label>Colour: <input type="text" name="colour" value="<?= h($colour) ?>"></label></p>
<p><input type="submit" value="Send by POST"></p>
</form>
<p><a href="form.php?name=Guest&amp;colour=green">The same by GET</a> · <a href="index.html">Back</a></p>
</body>
</html>

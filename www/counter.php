<?php
// PHP's own session, kept in its own cookie beside the server's IDHTTPSESSIONID.
session_start();
if (isset($_GET['reset'])) {
    $_SESSION = [];
    session_destroy();
    header('Location: counter.php');
    exit;
}
$_SESSION['visits'] = ($_SESSION['visits'] ?? 0) + 1;
if (!isset($_SESSION['first'])) {
    $_SESSION['first'] = date('Y-m-d H:i:s');
}
?>
<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>PHP session</title>
</head>
<body>
<h1>PHP session</h1>
<p>Visits in this session: <strong id="visits"><?= (int)$_SESSION['visits'] ?></strong></p>
<p>First visit: <?= htmlspecialchars($_SESSION['first'], ENT_QUOTES, 'UTF-8') ?></p>
<p><a href="counter.php">Count again</a> · <a href="counter.php?reset=1">Start over</a> · <a href="index.html">Back</a></p>
</body>
</html>
